// The containers read through their format's library (libewf, libvmdk, libvhdi, libqcow).
// Each is compiled in only when its library was found at build time.
#pragma once

#include <memory>
#include <string>

#include "storage/container.h"

namespace delver {

// Whether this build links the library of kind.
bool LibraryContainerSupported(ContainerKind kind);

// The Debian package that brings the kind's library ("libewf-dev" ...).
const char* LibraryNameOf(ContainerKind kind);

// Opens path as kind through its library; the codes are OpenContainer's.
Status OpenLibraryContainer(const std::string& path, ContainerKind kind, std::unique_ptr<ContainerImage>& image,
                            ContainerFacts& facts);

}  // namespace delver
