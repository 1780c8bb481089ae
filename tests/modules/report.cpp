#include "tests/modules/report.h"

// Zero at load; the handheld reads it by symbol after the run.
extern "C" {
__attribute__((used)) volatile TestReport test_report = {};
}
