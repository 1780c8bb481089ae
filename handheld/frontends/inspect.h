// `handheld inspect`: the module record, exports, imports and sections of a module file.
#pragma once

#include "handheld/loader/module_file.h"

#include <ostream>

namespace zelvo {

void write_inspection(std::ostream &out, const ModuleFile &module);

} // namespace zelvo
