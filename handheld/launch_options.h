// How a program is started on the machine: the argument block its launcher would give it.
#pragma once

#include "handheld/loader/program.h"
#include "handheld/machine.h"

namespace zelvo {

// `options` for running `program`: for a package, the path its launcher gives it replaces the
// machine's default path (kDefaultModulePath) as the argument block's first string, unless the
// options leave the path out. A package outside the Memory Stick's games folder, and a module file,
// keep the default path.
RunOptions launch_options(const Program &program, RunOptions options);

} // namespace zelvo
