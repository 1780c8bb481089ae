#include "handheld/launch_options.h"

namespace zelvo {

RunOptions launch_options(const Program &program, RunOptions options) {
    if (program.kind != ProgramKind::Package || !options.module_path_argument)
        return options;
    // The machine's own first string is the default path; the package's path goes in its place.
    options.module_path_argument = false;
    options.arguments.insert(options.arguments.begin(),
                             launcher_path(program.file, options.ms0).value_or(kDefaultModulePath));
    return options;
}

} // namespace zelvo
