// The composition root's record of derived-report materializers: the one
// place that hands the analyses' builders to the index build, the patch and
// the auto-update pass. Entries whose analysis is not linked stay empty.
#pragma once

#include "index_build/derived_reports.h"

namespace service {

const index_build::DerivedReportMaterializers& derived_report_materializers();

}  // namespace service
