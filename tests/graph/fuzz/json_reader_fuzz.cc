// libFuzzer target: the JSON reader and the cache entry reader.
#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  graph::fuzz::json_reader_one(data, size);
  return 0;
}
