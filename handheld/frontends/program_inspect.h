// `handheld inspect` on a module file or a package: for a package, its parts and PARAM.SFO title
// and keys first, then the inspection of its DATA.PSP as of any module file.
#pragma once

#include "handheld/loader/program.h"

#include <ostream>

namespace zelvo {

void write_package_inspection(std::ostream &out, const Program &program);
void write_program_inspection(std::ostream &out, const Program &program);

} // namespace zelvo
