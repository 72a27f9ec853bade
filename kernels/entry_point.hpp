// What the library's entry points let the tests do besides calling them.
#pragma once

// For the tests only: has every entry point choose its kernel again as though BSWAP_KERNEL were
// `override_name` (nullptr: unset), as a new process would on its first call. Not while another
// thread calls an entry point. A plain C++ name, local in the archive users link.
void choose_entry_point_kernels_again(const char* override_name);
