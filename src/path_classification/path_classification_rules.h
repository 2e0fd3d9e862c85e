// Rule tables that complete a path classification: review family (first
// matching rule wins), surface bucket and service-surface hints.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "path_classification/path_classification.h"

namespace path_classification::rules {

bool is_package_path(std::string_view path, std::string_view file_name);

ReviewFamily review_family_for_path(std::string_view path, const std::vector<std::string_view>& segments,
                                    std::string_view file_name, std::optional<std::string_view> ext);

SurfaceBucket surface_bucket_for_path(std::string_view path, std::string_view file_name, ReviewFamily family);

// Sorted by name, no duplicates; never holds `unknown`.
std::vector<ServiceSurface> service_surface_hints_for_path(std::string_view path, std::string_view file_name,
                                                           ReviewFamily family);

}  // namespace path_classification::rules
