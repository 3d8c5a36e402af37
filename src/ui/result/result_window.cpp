// STAND-IN for the result window (see result_window.h).
#include "ui/result/result_window.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace delver::ui {

ResultWindow::ResultWindow(const ResultServices&, DiskInfo*, PartInfo* part, const QString& title, QWidget* parent)
    : QWidget(parent), part_(part) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(title, this));
  QTimer::singleShot(0, this, &ResultWindow::analysisFinished);
}

bool ResultWindow::RunCommand(int) { return false; }
bool ResultWindow::IsCommandEnabled(int) const { return false; }
quint64 ResultWindow::PartitionId() const { return static_cast<quint64>(reinterpret_cast<uintptr_t>(part_)); }

SettingDialog::SettingDialog(std::function<ResultWindow*()>, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("SettingDialog"), this));
}

}  // namespace delver::ui
