// libFuzzer target: the parse driver, language picked by the first byte.
#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  graph::fuzz::parse_driver_one(data, size);
  return 0;
}
