// pipeline_model.hpp - a deliberately plain model of the merge, the range loading,
// the collapse and the array, built on std::vector and the C library's reading:
// what the pipeline fuzzer and the differential test compare the program with.
#pragma once

#include <string>

namespace test_support {

// What a run on two inputs should give: the bytes of merge.txt, and the display
// lines that exercises 3, 4 and 5 print (the loaded list, the collapsed list, the
// array).
struct model_result {
  std::string merged;
  std::string loaded;
  std::string collapsed;
  std::string array;
};

model_result pipeline_model(const std::string& first_bytes, const std::string& second_bytes);

// The whole standard output of a complete run that prints `result`.
std::string complete_output(const model_result& result);

}  // namespace test_support
