/*
 * Keeps the folder tree as nodes owned by their parents, while each valid model index carries a
 * raw pointer to its node, so such pointers die with the nodes. Reset makes the root item and has
 * to come before Publish, which hangs the top folders below it; ExpandFolderItem adds each deeper
 * level when a view fetches it or a caller asks. Ticks live in the nodes: a change spreads down to
 * the nodes already inserted and is then summed up through the ancestors.
 */
#include "folder_tree_model.h"

#include <QBrush>
#include <QColor>
#include <QFileIconProvider>

#include "tasks/analysis_task.h"
#include "ui/ui_text.h"

namespace delver::ui {

FolderTreeModel::FolderTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Leaves no root at all, so a later Publish returns at once until Reset has made a new one.
void FolderTreeModel::Clear() {
  beginResetModel();
  root_.reset();
  view_ = nullptr;
  endResetModel();
}

void FolderTreeModel::Reset(const QString& rootName) {
  beginResetModel();
  root_ = std::make_unique<Node>();
  root_->name = rootName;
  // The root's children come from Publish, not from a fetch; counting it as expanded keeps
  // ExpandFolderItem away from it.
  root_->expanded = true;
  view_ = nullptr;
  endResetModel();
}

void FolderTreeModel::Publish(const ResultView* view, uint32_t mark) {
  if (!root_) return;  // no root item: nothing is inserted
  view_ = view;
  mark_ = mark;
  // Rows of an earlier call go first, announced to the views while the nodes still exist. Their
  // cached sub-folder answers go with them, so none outlives the mark it was worked out for.
  if (root_->children.size()) {
    beginRemoveRows(RootIndex(), 0, static_cast<int>(root_->children.size()) - 1);
    root_->children.clear();
    endRemoveRows();
  }
  if (view == nullptr) return;
  std::vector<ResultEntry*> top = PublishedTopFolders(*view);
  if (top.empty()) return;
  // The last row is inclusive: three folders are announced as rows 0 to 2. An empty list has
  // returned above, as it would give the invalid range 0 to -1.
  beginInsertRows(RootIndex(), 0, static_cast<int>(top.size()) - 1);
  for (ResultEntry* e : top) {
    auto node = std::make_unique<Node>();
    node->parent = root_.get();
    node->entry = e;
    node->name = QString::fromStdString(view->Name(*e));
    node->path = node->name;
    node->deleted = e->entryKind == kKindDeletedFolder;
    node->check = root_->check == Qt::Checked ? Qt::Checked : Qt::Unchecked;
    // Taken before the push, so it equals the node's position in children; IndexOf relies on this
    // instead of searching the parent.
    node->row = static_cast<int>(root_->children.size());
    root_->children.push_back(std::move(node));
  }
  endInsertRows();
  // Opened only after endInsertRows, because each call announces an insertion of its own and these
  // must not nest.
  for (auto& child : root_->children) ExpandFolderItem(IndexOf(child.get()));
}

// Serves both fetchMore and direct calls; the expanded flag makes every call after the first do
// nothing. It is set before the sub-folders are looked up, so a folder without any is not searched
// again.
void FolderTreeModel::ExpandFolderItem(const QModelIndex& index) {
  Node* node = NodeOf(index);
  if (node == nullptr || node->expanded || node->entry == nullptr || view_ == nullptr) return;
  node->expanded = true;
  std::vector<ResultEntry*> subs = VisibleSubfolders(*view_, *node->entry, mark_);
  if (subs.empty()) return;
  beginInsertRows(index, 0, static_cast<int>(subs.size()) - 1);
  // The names the folder gives its sub-folders (hard links aside, folders have one name).
  for (ResultEntry* e : subs) {
    auto child = std::make_unique<Node>();
    child->parent = node;
    child->entry = e;
    child->name = QString::fromStdString(view_->Name(*e));
    child->path = node->path + "/" + child->name;
    child->deleted = e->entryKind == kKindDeletedFolder;
    // A new item takes over a full tick only. Below a ticked folder it starts ticked, so the
    // parent's state stays true; below a partly ticked one it starts clear, since the tick belongs
    // to certain siblings.
    child->check = node->check == Qt::Checked ? Qt::Checked : Qt::Unchecked;
    child->row = static_cast<int>(node->children.size());
    node->children.push_back(std::move(child));
  }
  endInsertRows();
}

FolderTreeModel::Node* FolderTreeModel::NodeOf(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  return static_cast<Node*>(index.internalPointer());
}

QModelIndex FolderTreeModel::IndexOf(const Node* node) const {
  if (node == nullptr) return {};
  return createIndex(node->row, 0, const_cast<Node*>(node));
}

QModelIndex FolderTreeModel::RootIndex() const { return root_ ? IndexOf(root_.get()) : QModelIndex(); }

int FolderTreeModel::columnCount(const QModelIndex&) const { return 2; }

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  // Children hang below column 0 only, as Qt's tree models do; the id column reports none.
  if (parent.column() > 0) return 0;
  if (!parent.isValid()) return root_ ? 1 : 0;
  return static_cast<int>(NodeOf(parent)->children.size());
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= 2) return {};
  if (!parent.isValid()) return row == 0 && root_ ? createIndex(0, column, root_.get()) : QModelIndex();
  Node* p = NodeOf(parent);
  if (row >= static_cast<int>(p->children.size())) return {};
  return createIndex(row, column, p->children[row].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  Node* n = NodeOf(child);
  if (n == nullptr || n->parent == nullptr) return {};
  return IndexOf(n->parent);
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  Node* n = NodeOf(index);
  if (n == nullptr) return {};
  if (role == Qt::DisplayRole) {
    if (index.column() == 0) return n->name;
    if (n->entry && view_) return QString::number(view_->Id(*n->entry));
    return {};
  }
  if (role == Qt::ForegroundRole && n->deleted) return QBrush(QColor(255, 0, 0));
  if (role == Qt::DecorationRole && index.column() == 0) {
    // Fetched once, at the first request, because views ask for decorations again and again while
    // painting.
    static const QIcon folder = QFileIconProvider().icon(QFileIconProvider::Folder);
    static const QIcon drive = QFileIconProvider().icon(QFileIconProvider::Drive);
    return n->parent == nullptr ? drive : folder;
  }
  if (role == Qt::CheckStateRole && index.column() == 0) return n->check;
  return {};
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  Node* n = NodeOf(index);
  if (n == nullptr || role != Qt::CheckStateRole) return false;
  auto state = static_cast<Qt::CheckState>(value.toInt());
  // A click on a partly ticked item ticks it whole.
  if (state == Qt::PartiallyChecked) state = Qt::Checked;
  // The subtree comes first: UpdateAncestors compares the children's states and needs this node's
  // new one in place.
  SetSubtree(n, state);
  UpdateAncestors(n);
  return true;
}

// Walks with its own stack rather than by recursion, so deep folders do not use up the call stack.
// Folders not inserted yet are not visited; they take their tick from the parent in
// ExpandFolderItem.
void FolderTreeModel::SetSubtree(Node* node, Qt::CheckState state) {
  std::vector<Node*> stack{node};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    n->check = state;
    EmitCheckChanged(n);
    for (auto& c : n->children) stack.push_back(c.get());
  }
}

// Each ancestor takes the state its children share, or partly ticked if they differ: ticked,
// ticked, clear gives partly ticked. A partly ticked child passes that state upward in the same
// way.
void FolderTreeModel::UpdateAncestors(Node* node) {
  for (Node* p = node->parent; p != nullptr; p = p->parent) {
    Qt::CheckState first = p->children.front()->check;
    bool same = true;
    for (auto& c : p->children) same = same && c->check == first;
    Qt::CheckState next = same ? first : Qt::PartiallyChecked;
    // An ancestor whose state stays the same cannot change those above it, so the climb ends here.
    if (p->check == next) break;
    p->check = next;
    EmitCheckChanged(p);
  }
}

void FolderTreeModel::EmitCheckChanged(Node* node) {
  QModelIndex i = IndexOf(node);
  emit dataChanged(i, i, {Qt::CheckStateRole});
}

void FolderTreeModel::SetAllChecked(bool checked) {
  if (root_) SetSubtree(root_.get(), checked ? Qt::Checked : Qt::Unchecked);
}

// A ticked folder stands for everything below it and is not descended into, so no folder is
// returned together with one of its ancestors. Clear items are dropped with their whole subtree.
std::vector<FolderTreeModel::Node*> FolderTreeModel::TickedNodes() const {
  std::vector<Node*> out;
  if (!root_) return out;
  std::vector<Node*> stack{root_.get()};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    bool descend = n->check == Qt::PartiallyChecked || (n->check == Qt::Checked && n->entry == nullptr);
    if (n->check == Qt::Checked && n->entry != nullptr) out.push_back(n);
    if (descend)
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant FolderTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == 0 ? UiText("result.tree.folders") : UiText("result.tree.id");
}

// Lets the view draw an opening mark without inserting the sub-folders. For an unopened folder the
// answer is worked out once and kept in hasSubfolders, going from -1 to 0 or 1.
bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return root_ != nullptr;
  Node* n = NodeOf(parent);
  if (n->expanded || n->entry == nullptr || view_ == nullptr) return !n->children.empty();
  // Not opened yet: whether opening it would insert anything.
  if (n->hasSubfolders < 0) {
    n->hasSubfolders = 0;
    // Stops at the first child that qualifies; only a folder without visible sub-folders has its
    // whole child list read.
    for (size_t k = 0, c = view_->ChildCount(*n->entry); k < c && n->hasSubfolders == 0; ++k) {
      ResultEntry* child = view_->Child(*n->entry, k);
      if (child && child->filterMark == mark_ && IsFolderKind(ListedKind(*view_, *child))) n->hasSubfolders = 1;
    }
  }
  return n->hasSubfolders == 1;
}

// An invalid parent gives a null node and so false: the root item is never fetched, it comes from
// Reset.
bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const {
  Node* n = NodeOf(parent);
  return n != nullptr && !n->expanded && n->entry != nullptr && view_ != nullptr;
}

void FolderTreeModel::fetchMore(const QModelIndex& parent) { ExpandFolderItem(parent); }

}  // namespace delver::ui
