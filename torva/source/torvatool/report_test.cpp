/*
 * Compares the whole text that each report function writes to a MemoryStream, so that separators,
 * line breaks and order count too. One test links a chain of three errors by hand; the other
 * reports two standard exceptions from one place.
 */
#include "torvatool/report.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "gtest/gtest.h"
#include "torvatool/testing/memory_stream.h"

namespace {

using torvatool::testing::MemoryStream;

// Overrides kind(), so the first line differs from the plain "qorlib.Error" links behind it.
class LibraryError : public qorlib::Error {
 public:
  using qorlib::Error::Error;
  std::string_view kind() const noexcept override { return "qorlib.sample.LibraryError"; }
};

TEST(ReportTest, LaysOutEachErrorOfTheChain) {
  LibraryError error("File too large", qorlib::SourcePlace{"qorlib\\source\\qorlib\\torva", 11});
  // With an empty message the line must end right after "(7)", without ": ".
  auto next = std::make_shared<qorlib::Error>("", qorlib::SourcePlace{"dir/cause.cpp", 7});
  next->setNext(std::make_shared<qorlib::Error>("caf\xC3\xA9", qorlib::SourcePlace{"x.cpp", 1}));
  error.setNext(next);

  MemoryStream capture;
  torvatool::reportError(capture.file(), error);
  EXPECT_EQ(capture.text(),
            "qorlib.sample.LibraryError@qorlib\\source\\qorlib\\torva(11): File too large\n"
            "qorlib.Error@dir/cause.cpp(7)\n"
            "qorlib.Error@x.cpp(1): caf\xC3\xA9\n");
}

TEST(ReportTest, NamesForeignErrorsByTheirType) {
  const qorlib::SourcePlace place{"torva/source/torvatool/process.cpp", 21};
  struct Case {
    // A reference keeps the dynamic type that names the kind; a std::exception copy would lose it.
    const std::exception& error;
    std::string expected;
  };
  const std::bad_alloc out_of_memory;
  const std::length_error too_long("vector::_M_realloc_insert");
  // Only the kind gets dots: "::" in the messages stays.
  const Case cases[] = {
      {out_of_memory, "std.bad_alloc@torva/source/torvatool/process.cpp(21): std::bad_alloc\n"},
      {too_long,
       "std.length_error@torva/source/torvatool/process.cpp(21): vector::_M_realloc_insert\n"},
  };
  for (const Case& c : cases) {
    MemoryStream capture;
    torvatool::reportForeignError(capture.file(), c.error, place);
    EXPECT_EQ(capture.text(), c.expected);
  }
}

}  // namespace
