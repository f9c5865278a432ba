// A hint that a large buffer about to be written in full should be backed
// by huge pages: a few hundred times fewer page faults while a pass fills
// it, and a release that no longer costs a fifth of a call on every
// thread (freeing 64 MB of small pages took 7-11 ms). Only where the
// system takes such hints (Linux's transparent huge pages); elsewhere, and
// where it declines, nothing changes.
#pragma once

#include <cstddef>

namespace sorvel::dft {

void preferHugePages(void* data, std::size_t bytes);

}  // namespace sorvel::dft
