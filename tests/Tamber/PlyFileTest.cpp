/*
 * Writes small PLY files into a temporary directory, reads them back through PlyFile and checks
 * the values, the record layouts and the error reports. The usual path is PlyFile::Read for the
 * header, get_element_description for an element's count, request_property for the wanted fields,
 * then one get_element call per instance, which fills a raw record at the requested offsets. A
 * body is read front to back, so elements are taken in the order the header declares them. A
 * header that is not accepted gives a null reader, while the other failures print a report and end
 * the process with code 1, so those are run inside EXPECT_EXIT. Several tests take the ASCII form
 * of an element as the reference for its binary forms.
 */
#include "Tamber/PlyFile.h"

#include "PlyFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

using namespace Halden;
using PlyFixtures::DoubleWords;
using PlyFixtures::Element;
using PlyFixtures::Load;
using PlyFixtures::TempDir;

namespace {

// Leaves the list fields as PlyPropertySpec's own construction sets them, so the result asks for a
// single value of memoryType at byte `offset` of the record.
PlyPropertySpec Scalar(const std::string& name, int memoryType, int offset) {
  PlyPropertySpec spec;
  spec.name = name;
  spec.memory_type = memoryType;
  spec.offset = offset;
  return spec;
}

// For a list, `offset` is where the record holds the pointer to the items, not the items
// themselves, and memoryType is the type of one item. The number of items goes to countOffset as
// countMemoryType. List("i", PLY_UINT, 8, PLY_INT, 0) thus gives an int count at byte 0 and a
// pointer to uint items at byte 8.
PlyPropertySpec List(const std::string& name, int memoryType, int offset, int countMemoryType,
                     int countOffset) {
  PlyPropertySpec spec = Scalar(name, memoryType, offset);
  spec.is_list = 1;
  spec.count_memory_type = countMemoryType;
  spec.count_offset = countOffset;
  return spec;
}

// Drops the format and version, which most callers don't need. The result is null when the header
// is refused, so callers test it before use; failures that PlyFile::Read reports itself end the
// process and don't come back here.
std::unique_ptr<PlyFile> Open(const std::string& path, std::vector<std::string>* names = nullptr) {
  std::vector<std::string> elementNames;
  int format = -1;
  float version = 0;
  std::unique_ptr<PlyFile> ply = PlyFile::Read(path, elementNames, format, version);
  if (names) *names = elementNames;
  return ply;
}

/// Reads every element of the file the way the helpers step over elements: all properties into other
/// records. Returns the reader with its other-element store.
std::unique_ptr<PlyFile> StepOverAll(const std::string& path) {
  std::vector<std::string> names;
  std::unique_ptr<PlyFile> ply = Open(path, &names);
  // Throwing keeps a refused header apart from a reported error: inside EXPECT_EXIT an exception
  // is not an exit with code 1, so the test fails instead of passing by accident.
  if (!ply) throw std::runtime_error("not a PLY header");
  for (const std::string& name : names) {
    uint64_t count = 0;
    // Fills `count`, which the next call needs, and is also where a declared count too large for
    // the file is reported. Going through `names` in header order keeps the reader in step with
    // the body.
    ply->get_element_description(name, count);
    ply->get_other_element(name, count);
  }
  return ply;
}

/// Reads every instance of the element `name` (the file's first element) with the given requests into
/// records of `recordSize` bytes, zeroed first; returns the records one after another.
std::vector<unsigned char> ReadRecords(const std::string& path, const std::string& name,
                                       const std::vector<PlyPropertySpec>& requests, size_t recordSize) {
  std::unique_ptr<PlyFile> ply = Open(path);
  if (!ply) throw std::runtime_error("not a PLY header");
  uint64_t count = 0;
  // Has to come before the record buffer is sized, since `count` comes from here. A count the file
  // can't hold ends the process at this point, before any memory is taken for it.
  ply->get_element_description(name, count);
  for (const PlyPropertySpec& request : requests)
    if (!ply->request_property(name, request)) throw std::runtime_error("no property " + request.name);
  // Bytes that no request covers stay zero, so two results can be compared as whole vectors, gaps
  // included.
  std::vector<unsigned char> records(size_t(count) * recordSize, 0);
  // The reader keeps its own place in the body: successive calls deliver successive instances, and
  // `i` only picks the destination record.
  for (size_t i = 0; i < size_t(count); i++) ply->get_element(records.data() + i * recordSize);
  return records;
}

} // namespace

// Each accepted case is compared by element names, format number and version; for a refused one a
// null reader is the whole expectation.
TEST(PlyFileTest, HeadersAcceptedOrRejected) {
  struct Case {
    const char* what;
    const char* text;
    // When false, `names` and `format` below are fillers that the loop doesn't look at.
    bool accepted;
    std::vector<std::string> names;
    // 1 stands for ascii, 2 for binary_big_endian and 3 for binary_little_endian, as the first
    // three cases show.
    int format;
  };
  // The accepted cases all declare version 1.0, because the loop compares with that one value. A
  // header may also stop without end_header: at the end of the file, or at an empty line. In the
  // latter case element b stands after the empty line and so is missing from the expected names.
  const std::vector<Case> cases = {
      {"plain",
       "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nend_header\n",
       true,
       {"vertex"},
       1},
      {"first line with more words",
       "ply more words\nformat binary_big_endian 1.0\nend_header\n",
       true,
       {},
       2},
      {"tabs and carriage returns",
       "ply\r\nformat\tbinary_little_endian 1.0\r\nelement\tv 0\r\nend_header\r\n",
       true,
       {"v"},
       3},
      {"ends at the end of the file", "ply\nformat ascii 1.0\nelement a 0\nelement b 0", true, {"a", "b"}, 1},
      {"ends at an empty line", "ply\nformat ascii 1.0\nelement a 0\n\nelement b 0\n", true, {"a"}, 1},
      {"unknown keywords ignored",
       "ply\nformat ascii 1.0\nfoo bar\nelement a 0\nend_header\n",
       true,
       {"a"},
       1},
      {"capital PLY", "PLY\nformat ascii 1.0\nend_header\n", false, {}, 0},
      {"empty file", "", false, {}, 0},
      {"format with two words", "ply\nformat ascii\nend_header\n", false, {}, 0},
      {"format with four words", "ply\nformat ascii 1.0 x\nend_header\n", false, {}, 0},
      {"unknown format", "ply\nformat binary 1.0\nend_header\n", false, {}, 0},
      {"no format line", "ply\nelement vertex 0\nend_header\n", false, {}, 0},
      // "element vertex" without a count is refused with a report (ElementCountMustBeAWholeDecimalNumber).
      {"element without a name", "ply\nformat ascii 1.0\nelement\nend_header\n", false, {}, 0},
      {"property before element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n", false, {}, 0},
      {"scalar property with two words",
       "ply\nformat ascii 1.0\nelement v 0\nproperty float\nend_header\n",
       false,
       {},
       0},
      {"list property with four words",
       "ply\nformat ascii 1.0\nelement v 0\nproperty list uchar int\nend_header\n",
       false,
       {},
       0},
  };
  TempDir dir;
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("h" + std::to_string(i) + ".ply", c.text);
    std::vector<std::string> names;
    // Start values that no accepted case expects, so a Read that left them untouched would fail
    // the comparison.
    int format = -1;
    float version = 0;
    std::unique_ptr<PlyFile> ply = PlyFile::Read(path, names, format, version);
    // An ASSERT, since going on after a mismatch could use a null reader's outputs.
    ASSERT_EQ(ply != nullptr, c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(version, 1.0f);
  }
}

// The text of a comment or obj_info line starts at its first word, and what follows is kept,
// trailing blanks included. The version 2.5 has an exact float value, so it can be compared with
// plain equality.
TEST(PlyFileTest, FormatLineVersionAndTexts) {
  TempDir dir;
  const std::string path =
      dir.write("t.ply", "ply\nformat ascii 2.5\ncomment   three blanks  \ncomment\tx\r\n"
                         "obj_info  made by hand\nelement v 0\nend_header\n");
  std::vector<std::string> names;
  int format;
  float version;
  std::unique_ptr<PlyFile> ply = PlyFile::Read(path, names, format, version);
  ASSERT_TRUE(ply);
  EXPECT_EQ(version, 2.5f);
  // The three blanks before the first text are gone but the two after it remain. In the second
  // line the tab only separates the keyword from the text, and the carriage return has become a
  // blank, which gives "x ".
  EXPECT_EQ(ply->comments, (std::vector<std::string>{"three blanks  ", "x "}));
  EXPECT_EQ(ply->obj_infos, (std::vector<std::string>{"made by hand"}));
}

// Covers a header line of over 10000 characters and a data line of 1500 six-digit words, 10499
// characters with the blanks between them. A reader with a fixed line length would cut either one.
TEST(PlyFileTest, LongLinesAreReadWhole) {
  TempDir dir;
  const std::string longComment(10000, 'c');
  std::string header = "ply\nformat ascii 1.0\ncomment " + longComment + "\nelement e 1\n";
  std::string line;
  // The value carries the index of its property: p0 holds 100000 and p1499 holds 101499. A word
  // that lands in the wrong property is therefore noticed whatever order the record layout uses.
  for (int k = 0; k < 1500; k++) {
    header += "property int p" + std::to_string(k) + "\n";
    line += (k ? " " : "") + std::to_string(100000 + k);
  }
  const std::string path = dir.write("long.ply", header + "end_header\n" + line + "\n");
  std::unique_ptr<PlyFile> ply = StepOverAll(path);
  ASSERT_EQ(ply->comments.size(), 1u);
  EXPECT_EQ(ply->comments[0], longComment);
  // The file has a single element, so its records are the first entry of the store.
  const PlyOtherData& data = ply->other_store->at(0);
  ASSERT_EQ(data.records.size(), 1u);
  for (const PlyPropertySpec& p : data.layout.properties) {
    int32_t value;
    // Copied out with memcpy because the record is raw bytes addressed by offset, not an object of
    // a declared type.
    std::memcpy(&value, static_cast<char*>(data.records[0]) + p.offset, 4);
    ASSERT_EQ("p" + std::to_string(value - 100000), p.name);
  }
}

// The ending is compared with case: "b.PLY" exists but doesn't count as ending in ".ply", so the
// reader looks for "b.PLY.ply", which is not there. The report names the path with the ending
// added.
TEST(PlyFileTest, FileNameGetsPlyAppendedUnlessItEndsInPly) {
  TempDir dir;
  const std::string path = dir.write("a.ply", "ply\nformat ascii 1.0\nend_header\n");
  EXPECT_TRUE(Open(path));
  EXPECT_TRUE(Open(path.substr(0, path.size() - 4))); // "…/a" opens "…/a.ply"
  dir.write("b.PLY", "ply\nformat ascii 1.0\nend_header\n");
  const std::string upper = dir.path("b.PLY");
  // EXPECT_EXIT runs the statement in a child process and matches what it wrote to standard error,
  // so the reader's exit doesn't end the test run. The anchors at both ends make this the complete
  // output.
  EXPECT_EXIT(Open(upper), testing::ExitedWithCode(1),
              "^\\[ERROR\\] Tamber/PlyFile \\(Line 587\\)\n        Halden::PlyFile::Read\n"
              "        Failed to open file for reading: .*/b\\.PLY\\.ply\n$");
  // The name already ends in ".ply", so the directory itself is what gets looked at, and it is the
  // kind of file that is refused, not the name.
  const std::string directory = dir.path("d.ply");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  EXPECT_EXIT(Open(directory), testing::ExitedWithCode(1), "Not a regular file: .*/d\\.ply");
  // Refused at once, without waiting for a writer.
  const std::string fifo = dir.path("f.ply");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EXIT(Open(fifo), testing::ExitedWithCode(1), "Not a regular file: .*/f\\.ply");
}

// The count has to be digits only and fit 64 unsigned bits. Signs, fractions, exponents,
// hexadecimal and trailing letters are reported instead of being read up to the first odd
// character, so "3e1" doesn't pass as 3.
TEST(PlyFileTest, ElementCountMustBeAWholeDecimalNumber) {
  TempDir dir;
  const std::string head =
      "^\\[ERROR\\] Tamber/PlyFile \\(Line [0-9]+\\)\n        Halden::PlyFile::_read_header\n        .*/";
  // Each count word, and the report's tail after "<file>: Element 'v': " ("" for a count that is read).
  struct Case {
    // `count` is pasted into the header as it stands, whereas `report` is part of a regular
    // expression.
    std::string name, count, report;
  };
  // `quoted` is the count word with its special characters escaped, for example "\\+3" for the
  // word +3; unescaped, the plus sign would be read as a repetition.
  const auto notWhole = [](const std::string& quoted) {
    return "instance count '" + quoted + "' is not a whole decimal number from 0 to 18446744073709551615";
  };
  // 18446744073709551615 is 2^64 - 1, the largest value of uint64_t. It is accepted and the next
  // number up is refused, which pins the limit from both sides. For "007" the test checks that the
  // header is accepted, not which value is stored.
  const std::vector<Case> cases = {
      {"exponent", "3e1", notWhole("3e1")},
      {"negative", "-30", notWhole("-30")},
      {"plus", "+3", notWhole("\\+3")},
      {"fraction", "3.0", notWhole("3\\.0")},
      {"hex", "0x10", notWhole("0x10")},
      {"letters", "abc", notWhole("abc")},
      {"trailing", "3x", notWhole("3x")},
      {"overflow", "18446744073709551616", notWhole("18446744073709551616")},
      {"far overflow", "99999999999999999999999", notWhole("99999999999999999999999")},
      {"missing", "", "the instance count is missing"},
      {"largest", "18446744073709551615", ""},
      {"leading zeros", "007", ""},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // No body: a count that is read is not checked against the file until its element is read.
    const std::string path = dir.write("c" + std::to_string(i) + ".ply",
                                       "ply\nformat ascii 1.0\nelement v " + c.count + "\nend_header\n");
    // An empty report marks a count that must be accepted, so the header is read in this process;
    // the others need a child process because the reader exits.
    if (c.report.empty()) {
      std::vector<std::string> names;
      EXPECT_TRUE(Open(path, &names));
      EXPECT_EQ(names, std::vector<std::string>{"v"});
    } else {
      EXPECT_EXIT(Open(path), testing::ExitedWithCode(1),
                  head + "c" + std::to_string(i) + "\\.ply: Element 'v': " + c.report + "\n$");
    }
  }
}

// Uses bytes written by hand, so that the byte order is checked without relying on the fixture
// that builds the other binary files.
TEST(PlyFileTest, FloatOneInBothByteOrders) {
  TempDir dir;
  for (const char* format : {"binary_big_endian", "binary_little_endian"}) {
    SCOPED_TRACE(format);
    const bool big = std::string(format) == "binary_big_endian";
    // 1.0f has the bit pattern 3F800000, stored from its high byte in one order and from its low
    // byte in the other. The explicit length 4 is needed because the bytes contain zeros, at which
    // a plain C string would end.
    const std::string bytes = big ? std::string("\x3F\x80\x00\x00", 4) : std::string("\x00\x00\x80\x3F", 4);
    const std::string path =
        dir.write(std::string(format) + ".ply", std::string("ply\nformat ") + format +
                                                    " 1.0\nelement v 1\nproperty float x\n"
                                                    "end_header\n" +
                                                    bytes);
    std::unique_ptr<PlyFile> ply = Open(path);
    ASSERT_TRUE(ply);
    uint64_t count = 0;
    ply->get_element_description("v", count);
    // Asking for a double while the file holds a float also runs the conversion between file type
    // and memory type.
    ASSERT_EQ(ply->request_property("v", Scalar("x", PLY_DOUBLE, 0)), 1);
    double x = 0;
    ply->get_element(&x);
    EXPECT_EQ(x, 1.0);
  }
}

TEST(PlyFileTest, EveryTypeReadsTheSameInEachFormat) {
  // One property of every type; the scalar values are stored as doubles, the list as uint items with an
  // int count, and an unrequested property is dropped.
  const std::vector<std::string> types = {
      "char", "short", "int",   "longlong", "uchar", "ushort", "uint",  "ulonglong", "float",   "double",
      "int8", "uint8", "int16", "uint16",   "int32", "uint32", "int64", "uint64",    "float32", "float64"};
  // A property is given as type, name and count type; an empty count type makes it a scalar. A row
  // lists the values in file order, and a list contributes its count followed by its items.
  Element element{"v", {}, {}};
  for (const std::string& type : types) element.properties.push_back({type, "p_" + type, ""});
  // Lies between the last scalar and the list, so the reader has to pass over its bytes or word to
  // find the list's count.
  element.properties.push_back({"int", "dropped", ""});
  element.properties.push_back({"int", "l", "uchar"});
  // The first row holds 20 scalars, then 99 for the dropped property, then the count 3 with the
  // items 7, 8 and 9. The second holds 0 to 19, a 0 for the dropped property and an empty list.
  // Several values need the full width or the sign of their type: 200 would turn negative as a
  // signed char, and 4000000000 as a signed int.
  element.rows = {{-5,
                   -300,
                   -70000,
                   -5000000000.0L,
                   200,
                   60000,
                   4000000000.0L,
                   10000000000.0L,
                   0.5,
                   -0.25,
                   -8,
                   250,
                   -1000,
                   1000,
                   123456,
                   654321,
                   -1,
                   18446744073709551615.0L,
                   1.5,
                   1e100,
                   99,
                   3,
                   7,
                   8,
                   9},
                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0}};
  // The 20 doubles take the first 160 bytes, one slot of 8 per scalar type in the order of
  // `types`; the list's count and pointer come after them and are addressed with offsetof, so
  // padding doesn't matter.
  struct Record {
    double values[20];
    int32_t count;
    uint32_t* items;
  };
  TempDir dir;
  for (const std::string& format : PlyFixtures::Formats()) {
    SCOPED_TRACE(format);
    const std::string path = dir.write(format + ".ply", PlyFixtures::PlyBytes(format, {element}));
    std::unique_ptr<PlyFile> ply = Open(path);
    ASSERT_TRUE(ply);
    uint64_t count = 0;
    // 20 scalars, the dropped property and the list make 22: the description covers what the file
    // declares, not what was asked for.
    ASSERT_EQ(ply->get_element_description("v", count).size(), types.size() + 2);
    ASSERT_EQ(count, 2u);
    for (size_t k = 0; k < types.size(); k++)
      ASSERT_EQ(ply->request_property("v", Scalar("p_" + types[k], PLY_DOUBLE, int(8 * k))), 1);
    ASSERT_EQ(ply->request_property(
                  "v", List("l", PLY_UINT, offsetof(Record, items), PLY_INT, offsetof(Record, count))),
              1);
    // An unknown property is answered with 0 and no exit, and the requests made before it stay in
    // force, as the reads below show.
    EXPECT_EQ(ply->request_property("v", Scalar("absent", PLY_DOUBLE, 0)), 0);
    for (size_t r = 0; r < 2; r++) {
      Record record{};
      ply->get_element(&record);
      for (size_t k = 0; k < types.size(); k++) {
        const long double value = element.rows[r][k];
        // A value stored as float or float32 has been rounded to single precision in the file, so
        // the expected value takes the same step before widening. For uint64 the largest value has
        // no exact double, and both sides round it to 2^64.
        const double expected =
            types[k].find("float") == 0 && types[k] != "float64" ? double(float(value)) : double(value);
        EXPECT_EQ(record.values[k], expected) << types[k];
      }
      if (r == 0) {
        ASSERT_EQ(record.count, 3);
        ASSERT_NE(record.items, nullptr);
        EXPECT_EQ(record.items[0], 7u);
        EXPECT_EQ(record.items[2], 9u);
      } else {
        EXPECT_EQ(record.count, 0);
        EXPECT_EQ(record.items, nullptr); // a stored list of count 0 leaves a null pointer
      }
      // The reader allocates the items and the caller has to release them with std::free, record
      // by record. Freeing the null pointer of the empty list does nothing.
      std::free(record.items);
    }
  }
}

TEST(PlyFileTest, ListCountTypesAndExtraWords) {
  // A list of any count and item type reads into an int count and uint items; extra words at the end of
  // an ASCII line and a last line without a line break are fine.
  TempDir dir;
  // With 8-byte pointers the count lies at byte 0 and the pointer at byte 8, after 4 bytes of
  // padding. The request below gives these offsets as plain numbers, so the two must change
  // together.
  struct Face {
    int32_t count;
    uint32_t* items;
  };
  for (const char* countType : {"uchar", "ushort", "int", "uint", "char", "int64"}) {
    for (const char* itemType : {"int", "uint", "uchar", "short"}) {
      SCOPED_TRACE(std::string(countType) + " " + itemType);
      // The first line has two words more than its list needs and the second has no line break. If
      // the extra words were not dropped, the second face would start from them instead of from
      // its count.
      const std::string path =
          dir.write(std::string("l") + countType + itemType + ".ply",
                    std::string("ply\nformat ascii 1.0\nelement f 2\nproperty list ") + countType + " " +
                        itemType + " i\nend_header\n3 1 2 3 extra words\n2 4 5");
      std::unique_ptr<PlyFile> ply = Open(path);
      ASSERT_TRUE(ply);
      uint64_t count = 0;
      ply->get_element_description("f", count);
      ASSERT_EQ(ply->request_property("f", List("i", PLY_UINT, 8, PLY_INT, 0)), 1);
      std::vector<std::vector<uint32_t>> faces;
      for (int j = 0; j < 2; j++) {
        Face face{};
        ply->get_element(&face);
        // Copies the items out before they are freed. The length comes from the count the reader
        // stored, so a wrong count shows up as a wrong list.
        faces.emplace_back(face.items, face.items + face.count);
        std::free(face.items);
      }
      EXPECT_EQ(faces, (std::vector<std::vector<uint32_t>>{{1, 2, 3}, {4, 5}}));
    }
  }
}

TEST(PlyFileTest, OtherElementsAreSteppedOver) {
  // vertex, edge and face: the edge element is read into other records laid out in slots of 8, 4, 2 and
  // 1 bytes, and the face after it still reads right.
  const Element vertices{"vertex", {{"float", "x", ""}}, {{1.5}, {2.5}}};
  // A row here reads a, b's count, b's items, c, d: the first edge is a=10, b={20, 21}, c=0.5,
  // d=-3. The second has an empty b, so the two instances differ in length and the reader can't
  // step over them by a fixed size.
  const Element edges{"edge",
                      {{"int", "a", ""}, {"int", "b", "uchar"}, {"double", "c", ""}, {"short", "d", ""}},
                      {{10, 2, 20, 21, 0.5, -3}, {11, 0, 1.5, 4}}};
  const Element faces = PlyFixtures::Faces({{0, 1, 1}});
  TempDir dir;
  for (const std::string& format : PlyFixtures::Formats()) {
    SCOPED_TRACE(format);
    const std::string path =
        dir.write(format + ".ply", PlyFixtures::PlyBytes(format, {vertices, edges, faces}));
    std::unique_ptr<PlyFile> ply = Open(path);
    ASSERT_TRUE(ply);
    uint64_t count = 0;
    // The vertices have to be used up first, because the edges start where the last vertex ends.
    ply->get_element_description("vertex", count);
    ply->request_property("vertex", Scalar("x", PLY_DOUBLE, 0));
    double x[2];
    ply->get_element(&x[0]);
    ply->get_element(&x[1]);
    EXPECT_EQ(x[1], 2.5);

    ply->get_element_description("edge", count);
    // Returns the reader's whole store, with an entry for each element read this way; the edge
    // element is the first one here.
    const std::vector<PlyOtherData>& store = ply->get_other_element("edge", count);
    ASSERT_EQ(store.size(), 1u);
    const PlyOtherData& data = store[0];
    EXPECT_EQ(data.element_name, "edge");
    // b's pointer at 0, c at 8, a at 16, d at 20, b's count at 22.
    EXPECT_EQ(data.layout.record_size, 23);
    // The properties keep their file order a, b, c, d while the offsets follow the slot sizes,
    // largest first: 8 for b's pointer, 8 for c, 4 for a, 2 for d and 1 for b's count, 23 bytes in
    // total with no padding at the end.
    ASSERT_EQ(data.layout.properties.size(), 4u);
    EXPECT_EQ(data.layout.properties[0].offset, 16);
    EXPECT_EQ(data.layout.properties[1].offset, 0);
    EXPECT_EQ(data.layout.properties[1].count_offset, 22);
    EXPECT_EQ(data.layout.properties[2].offset, 8);
    EXPECT_EQ(data.layout.properties[3].offset, 20);
    ASSERT_EQ(data.records.size(), 2u);
    const unsigned char* first = static_cast<const unsigned char*>(data.records[0]);
    EXPECT_EQ(Load(first + 16, PLY_INT), 10);
    EXPECT_EQ(Load(first + 22, PLY_UCHAR), 2);
    EXPECT_EQ(Load(first + 8, PLY_DOUBLE), 0.5);
    EXPECT_EQ(Load(first + 20, PLY_SHORT), -3);
    const int32_t* items;
    // The slot of a list holds the address of its items, so the pointer is copied out of the
    // record first and the items are read through it.
    std::memcpy(&items, first, sizeof(items));
    EXPECT_EQ(items[0], 20);
    EXPECT_EQ(items[1], 21);

    // Proves that stepping over the edges used exactly their bytes: one too many or too few and
    // this count and these items would be read from the wrong place.
    ply->get_element_description("face", count);
    ply->request_property("face", List("vertex_indices", PLY_INT, 8, PLY_INT, 0));
    struct {
      int32_t count;
      int32_t* items;
    } face{};
    ply->get_element(&face);
    ASSERT_EQ(face.count, 3);
    EXPECT_EQ(face.items[2], 1);
    std::free(face.items);
  }
}

// The same unknown name is answered in three ways: set_other_properties warns and returns false,
// request_property returns 0 without ending the process, and get_other_element ends the process
// with an error.
TEST(PlyFileTest, OtherPropertiesOfAnUnknownElement) {
  TempDir dir;
  const std::string path =
      dir.write("u.ply", "ply\nformat ascii 1.0\nelement v 0\nproperty int a\nend_header\n");
  std::unique_ptr<PlyFile> ply = Open(path);
  ASSERT_TRUE(ply);
  PlyOtherLayout layout;
  // Capturing has to start before the call, and GetCapturedStderr ends it and hands over the text,
  // which must be the warning alone.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ply->set_other_properties("nope", layout));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[WARNING] Tamber/PlyFile (Line 825)\n          Halden::PlyFile::set_other_properties\n"
            "          Can't find element 'nope'\n");
  EXPECT_EQ(ply->request_property("nope", Scalar("a", PLY_INT, 0)), 0);
  // No element has been selected so far, and the failed lookups above must not have selected one.
  EXPECT_EQ(ply->current_element, nullptr);
  EXPECT_EXIT(ply->get_other_element("nope", 1), testing::ExitedWithCode(1),
              "^\\[ERROR\\] Tamber/PlyFile \\(Line 871\\)\n        Halden::PlyFile::get_other_element\n"
              "        Can't find element 'nope'\n$");
}

// Covers errors found in the header, in the check of the declared count and in the body.
// StepOverAll goes through all three stages, so a case fails at whichever one its file reaches
// first.
TEST(PlyFileTest, BadFilesEndWithAnError) {
  struct Case {
    const char* what;
    // The complete file, header and body. Binary bodies are built with an explicit length because
    // they contain zero bytes.
    std::string text;
    // Matches the end of the report; the loop puts the common start in front of it.
    const char* message; // regular expression matched against standard error
  };
  const std::string ascii = "ply\nformat ascii 1.0\n";
  const std::string little = "ply\nformat binary_little_endian 1.0\n";
  // In "binary short read" an instance needs at least 5 bytes, one for the list count and four for
  // b, so the count check passes with the 5 given. The list then takes them all, one for its count
  // and four for its single item, and b finds nothing. In "binary list beyond the file" the count
  // byte C8 is 200 while 4 bytes remain, enough for one int. The bytes 00 00 00 80 are 2147483648
  // in little-endian order, one more than a signed 32-bit integer holds.
  const std::vector<Case> cases = {
      {"ASCII line missing", ascii + "element v 2\nproperty int a\nend_header\n1\n\n",
       "Line 1048\\)\n        Halden::PlyFile::_ascii_get_element\n        Unexpected end of file\n$"},
      {"binary short read",
       little + "element v 1\nproperty list uchar int l\nproperty int b\nend_header\n" +
           std::string("\x01\x00\x00\x00\x00", 5),
       "Line 1670\\)\n        Halden::get_binary_item\n        fread\\(\\) failed -- aborting.\n$"},
      {"ASCII unknown type", ascii + "element v 1\nproperty foo a\nend_header\n1\n",
       "Line 1827\\)\n        Halden::get_ascii_item\n        Bad type: 0\n$"},
      {"binary unknown type", little + "element v 1\nproperty foo a\nend_header\nxxxx",
       "Line 1670\\)\n        Halden::get_binary_item\n        fread\\(\\) failed -- aborting.\n$"},
      {"ASCII count beyond the file", ascii + "element v 5\nproperty int a\nend_header\n1\n2\n",
       "Element 'v' declares 5 instances, more than the rest of the file can hold\n$"},
      {"binary count beyond the file",
       little + "element v 1000000000000\nproperty int a\nend_header\n12345678",
       "Element 'v' declares 1000000000000 instances, more than the rest of the file can hold\n$"},
      {"binary count of an element without properties", little + "element v 100\nend_header\n12345678",
       "Element 'v' declares 100 instances"},
      {"ASCII line too short",
       ascii + "element v 1\nproperty int a\nproperty int b\nend_header\n1          \n",
       "Element 'v', instance 0: the line ends before property 'b'\n$"},
      {"ASCII list beyond the line",
       ascii + "element v 1\nproperty list uchar int l\nend_header\n5 1 2      \n",
       "Element 'v', instance 0, property 'l': list count 5 exceeds the 2 values left on the line\n$"},
      {"binary list beyond the file",
       little + "element v 1\nproperty list uchar int l\nend_header\n" +
           std::string("\xC8\x01\x00\x00\x00", 5),
       "Element 'v', instance 0, property 'l': list count 200 needs more items than the rest of the file "
       "holds\n$"},
      {"negative stored count", ascii + "element v 2\nproperty list char int l\nend_header\n0\n-1\n",
       "Element 'v', instance 1, property 'l': negative list count -1\n$"},
      {"count beyond 32 bits", ascii + "element v 1\nproperty list uint int l\nend_header\n3000000000 1\n",
       "property 'l': list count 3000000000 does not fit a signed 32-bit integer\n$"},
      {"binary count beyond 32 bits",
       little + "element v 1\nproperty list uint int l\nend_header\n" + std::string("\x00\x00\x00\x80", 4),
       "property 'l': list count 2147483648 does not fit a signed 32-bit integer\n$"},
      {"word beyond the file type", ascii + "element v 1\nproperty int a\nend_header\n3000000000\n",
       "Element 'v', instance 0, property 'a': value 3000000000 does not fit file type int\n$"},
      {"64-bit word without a number", ascii + "element v 2\nproperty int64 a\nend_header\n-5\nabc\n",
       "\\.ply: Element 'v', instance 1, property 'a': value abc does not fit file type int64\n$"},
      {"64-bit word beyond the file type",
       ascii + "element v 1\nproperty uint64 a\nend_header\n18446744073709551616\n",
       "\\.ply: Element 'v', instance 0, property 'a': value 18446744073709551616 does not fit file type "
       "uint64\n$"},
      {"duplicate element", ascii + "element v 0\nelement w 0\nelement v 0\nend_header\n",
       "Halden::PlyFile::_read_header\n        Element 'v' is declared more than once\n$"},
  };
  TempDir dir;
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("bad" + std::to_string(i) + ".ply", c.text);
    // The `.*` has to reach across line breaks, since the heading, the function name and the
    // message are printed on separate lines.
    EXPECT_EXIT(StepOverAll(path), testing::ExitedWithCode(1),
                std::string("^\\[ERROR\\] Tamber/PlyFile .*") + c.message);
  }
}

// 1e20 is a valid double, so the file is in order; it is the requested int that can't hold it. The
// value is reported instead of being converted to some other number.
TEST(PlyFileTest, StoredValueOutOfItsMemoryTypeEndsWithAnError) {
  TempDir dir;
  const std::string path =
      dir.write("r.ply", "ply\nformat ascii 1.0\nelement v 2\nproperty double x\nend_header\n1\n1e20\n");
  std::unique_ptr<PlyFile> ply = Open(path);
  ASSERT_TRUE(ply);
  uint64_t count;
  ply->get_element_description("v", count);
  ply->request_property("v", Scalar("x", PLY_INT, 0));
  int32_t x = 0;
  ply->get_element(&x);
  EXPECT_EQ(x, 1);
  // Instances are counted from 0 in the report, so the second one is "instance 1". The first read
  // above shows that the request itself works, and that the failure depends on the value.
  EXPECT_EXIT(ply->get_element(&x), testing::ExitedWithCode(1),
              "Halden::PlyFile::_ascii_get_element\n        .*/r\\.ply: Element 'v', instance 1, property "
              "'x': value 1e\\+20 does not fit memory type int\n$");
}

TEST(PlyFileTest, DoubleWordsReadFromAFileGiveTheCLibraryValue) {
  // The same words as the instances of an ASCII element, each with a blank, a tab or a carriage return
  // after it: converted where they lie in the line or copied out, the values are strtod's bit for bit.
  std::string body;
  std::vector<std::string> words;
  // Endings with a blank, tab or carriage return put another separator between the word and the
  // line break, so the end of a number is found in four different ways.
  const char* const ends[] = {"\n", " \n", "\t\n", "\r\n"};
  for (const std::string& word : DoubleWords()) {
    if (word.empty()) continue; // a line without words ends the body
    // The index is the number of words taken so far, so it has to be used before the push_back
    // below. Word 0 gets "\n", word 3 gets "\r\n" and word 4 starts over; skipped empty words
    // don't move the cycle on.
    body += word + ends[words.size() % 4];
    words.push_back(word);
  }
  TempDir dir;
  const std::string path =
      dir.write("words.ply", "ply\nformat ascii 1.0\nelement v " + std::to_string(words.size()) +
                                 "\nproperty double x\nend_header\n" + body);
  const std::vector<unsigned char> records = ReadRecords(path, "v", {Scalar("x", PLY_DOUBLE, 0)}, 8);
  for (size_t i = 0; i < words.size(); i++) {
    SCOPED_TRACE(words[i]);
    const double expected = std::strtod(words[i].c_str(), nullptr);
    // Compares bits because == would accept 0.0 for -0.0 and would fail for a NaN even with equal
    // bits.
    EXPECT_EQ(std::memcmp(records.data() + 8 * i, &expected, sizeof(double)), 0);
  }
}

TEST(PlyFileTest, AllScalarBinaryInstancesReadLikeTheirAsciiTwins) {
  // An element of scalars only is read a whole instance at a time; the same element with a list after
  // its scalars is read property by property, and its ASCII twin word by word. Every file type into
  // every memory type, in both byte orders, must give the same bytes in all three.
  const std::vector<std::string> types = {
      "char", "short", "int",   "longlong", "uchar", "ushort", "uint",  "ulonglong", "float",   "double",
      "int8", "uint8", "int16", "uint16",   "int32", "uint32", "int64", "uint64",    "float32", "float64"};
  Element scalars{"v", {}, {{}, {}, {}}};
  for (const std::string& type : types) {
    scalars.properties.push_back({type, "p_" + type, ""});
    // Follows each tested property and is not requested, so the reader also has to get past values
    // that have no place in the record. These may be negative, since they are not converted to the
    // unsigned memory types.
    scalars.properties.push_back({"short", "skipped_" + type, ""});
    // Values every memory type holds (the floating ones truncate for the integer types).
    const bool floating = type.find("float") == 0 || type == "double";
    // The requested values have to fit the narrowest memory types, signed and unsigned, which
    // leaves 0 to 127. As an integer 1.75 becomes 1 and 126.5 becomes 126.
    scalars.rows[0].insert(scalars.rows[0].end(), {floating ? 1.75L : 7, -3});
    scalars.rows[1].insert(scalars.rows[1].end(), {0, 1});
    scalars.rows[2].insert(scalars.rows[2].end(), {floating ? 126.5L : 127, 2});
  }
  // The added list is empty and not requested. It costs one zero count byte per instance and
  // leaves the records unchanged, but the element no longer consists of scalars alone and takes
  // the other reading path.
  Element withList = scalars;
  withList.properties.push_back({"int", "l", "uchar"});
  for (std::vector<long double>& row : withList.rows) row.push_back(0);
  TempDir dir;
  // Starts at 1 because type 0 is what an unknown type name gives, as the "Bad type: 0" report
  // shows, and ends before the closing enumerator.
  for (int memoryType = 1; memoryType < PLY_END_TYPE; memoryType++) {
    SCOPED_TRACE(PlyTypeNames[memoryType]);
    std::vector<PlyPropertySpec> requests;
    // Each value gets a slot of 8 bytes whatever its memory type. Narrower types leave the rest of
    // the slot zero, so a write that is too wide would show in the comparison.
    for (size_t k = 0; k < types.size(); k++)
      requests.push_back(Scalar("p_" + types[k], memoryType, int(8 * k)));
    const size_t recordSize = 8 * types.size();
    // The ASCII result is made anew for each memory type, because the record bytes depend on it.
    // The files are overwritten in each round, which works because ReadRecords has let go of its
    // reader when it returns.
    const std::vector<unsigned char> ascii =
        ReadRecords(dir.write("a.ply", PlyFixtures::PlyBytes("ascii", {scalars})), "v", requests, recordSize);
    for (const char* format : {"binary_little_endian", "binary_big_endian"}) {
      SCOPED_TRACE(format);
      EXPECT_EQ(ReadRecords(dir.write("s.ply", PlyFixtures::PlyBytes(format, {scalars})), "v", requests,
                            recordSize),
                ascii);
      EXPECT_EQ(ReadRecords(dir.write("l.ply", PlyFixtures::PlyBytes(format, {withList})), "v", requests,
                            recordSize),
                ascii);
    }
  }
}

TEST(PlyFileTest, RunsOfLikePropertiesReadLikeSingleOnes) {
  // Properties of one type stored side by side are converted as one run; a gap in the record, a property
  // not asked for or another type ends the run. Compared with the ASCII twin, in both byte orders.
  const Element element{"v",
                        {{"double", "a", ""},
                         {"double", "b", ""},
                         {"double", "c", ""},
                         {"float", "gap", ""},
                         {"float", "d", ""},
                         {"float", "e", ""},
                         {"float", "f", ""},
                         {"double", "g", ""},
                         {"double", "h", ""},
                         {"uchar", "i", ""},
                         {"uchar", "j", ""}},
                        {{0.5, -1.25, 3e300, 9, 1.5f, -2.5f, 1e-30f, 7, 8, 200, 3},
                         {-0.0L, 1e-310L, -4, 9, 0, 1, 2, -7, 1e9, 0, 255}}};
  // a b c as doubles at 0, 8, 16; d e into doubles at 24, 32 but f at 48; g h at 56, 64 in reverse
  // order of the file (h first); i j as shorts at 72, 74.
  const std::vector<PlyPropertySpec> requests = {Scalar("a", PLY_DOUBLE, 0),  Scalar("b", PLY_DOUBLE, 8),
                                                 Scalar("c", PLY_DOUBLE, 16), Scalar("d", PLY_DOUBLE, 24),
                                                 Scalar("e", PLY_DOUBLE, 32), Scalar("f", PLY_DOUBLE, 48),
                                                 Scalar("g", PLY_DOUBLE, 64), Scalar("h", PLY_DOUBLE, 56),
                                                 Scalar("i", PLY_SHORT, 72),  Scalar("j", PLY_SHORT, 74)};
  // The requests give these groups: a, b and c lie side by side at 0, 8 and 16; the property "gap"
  // is not requested and parts them from d and e at 24 and 32; f at 48 leaves bytes 40 to 47
  // unused. g goes to 64 and h to 56, so their addresses fall while the file moves on. i and j are
  // shorts 2 bytes apart and end at 76, inside the 80-byte record.
  TempDir dir;
  const std::vector<unsigned char> ascii =
      ReadRecords(dir.write("a.ply", PlyFixtures::PlyBytes("ascii", {element})), "v", requests, 80);
  // Ties the ASCII reference to a known number. Without it, a fault shared by both ways of reading
  // would leave the records equal and go unseen.
  double c;
  std::memcpy(&c, ascii.data() + 16, 8);
  EXPECT_EQ(c, 3e300);
  for (const char* format : {"binary_little_endian", "binary_big_endian"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(ReadRecords(dir.write("b.ply", PlyFixtures::PlyBytes(format, {element})), "v", requests, 80),
              ascii);
  }
}

TEST(PlyFileTest, InstancesAcrossTheInputBuffer) {
  // Thousands of instances, so that ASCII lines and binary instances straddle the ends of the input
  // buffer, then a line longer than the whole buffer and a line cut short by a NUL byte.
  Element element{"v", {{"double", "x", ""}, {"float", "y", ""}, {"int", "z", ""}}, {}};
  // The factors are powers of two, so the stored values are exact in their file types and can be
  // compared with ==. The last row, i = 19999, is 2499.875, -9999.5 and 499. A binary instance
  // takes 8 + 4 + 4 = 16 bytes, which makes a body of 320000 bytes.
  for (int i = 0; i < 20000; i++) element.rows.push_back({i * 0.125L, -i * 0.5L, i % 1000 - 500.0L});
  // y and z are widened to double, so a record is simply three doubles, 24 bytes.
  const std::vector<PlyPropertySpec> requests = {Scalar("x", PLY_DOUBLE, 0), Scalar("y", PLY_DOUBLE, 8),
                                                 Scalar("z", PLY_DOUBLE, 16)};
  TempDir dir;
  for (const std::string& format : PlyFixtures::Formats()) {
    SCOPED_TRACE(format);
    std::string bytes = PlyFixtures::PlyBytes(format, {element});
    const std::vector<unsigned char> records = ReadRecords(dir.write("many.ply", bytes), "v", requests, 24);
    for (size_t i = 0; i < element.rows.size(); i++) {
      double values[3];
      std::memcpy(values, records.data() + 24 * i, sizeof(values));
      ASSERT_EQ(values[0], double(element.rows[i][0])) << i;
      ASSERT_EQ(values[1], double(element.rows[i][1])) << i;
      ASSERT_EQ(values[2], double(element.rows[i][2])) << i;
    }
  }
  // More than 200000 characters, with the two numbers far apart, so they can't both be in a short
  // buffer at once. The words "7 tail" are extra and must be dropped.
  const std::string longLine = std::string(100000, ' ') + "1.5\t" + std::string(100000, '\t') + "-2 7 tail";
  // The second line holds a NUL after the 4, added as a std::string of length 1 because a string
  // literal would be cut there when converted. The third line checks that reading goes on after
  // the real line break, not right behind the NUL.
  const std::string path =
      dir.write("long.ply", "ply\nformat ascii 1.0\nelement v 3\nproperty double x\nproperty double y\n"
                            "end_header\n" +
                                longLine + "\n0.25 4" + std::string(1, '\0') + " 9\n3 5");
  const std::vector<unsigned char> records =
      ReadRecords(path, "v", {Scalar("x", PLY_DOUBLE, 0), Scalar("y", PLY_DOUBLE, 8)}, 16);
  double values[6];
  std::memcpy(values, records.data(), sizeof(values));
  EXPECT_EQ(values[0], 1.5);
  EXPECT_EQ(values[1], -2);
  EXPECT_EQ(values[2], 0.25);
  EXPECT_EQ(values[3], 4); // "4" ends at the NUL byte, which ends the line
  EXPECT_EQ(values[4], 3);
  EXPECT_EQ(values[5], 5);
  // Here the NUL comes before the second value: the 2 is in the file but behind the end of the
  // line, so y counts as missing.
  const std::string cut = dir.write(
      "cut.ply", "ply\nformat ascii 1.0\nelement v 1\nproperty int x\nproperty int y\nend_header\n1" +
                     std::string(1, '\0') + " 2\n");
  EXPECT_EXIT(ReadRecords(cut, "v", {Scalar("x", PLY_INT, 0), Scalar("y", PLY_INT, 4)}, 8),
              testing::ExitedWithCode(1), "Element 'v', instance 0: the line ends before property 'y'\n$");
}

TEST(PlyFileTest, AllScalarBinaryInstancesReportLikeTheOthers) {
  // Whole-instance reading reports a value that does not fit its memory type with the same words as the
  // property-by-property read, naming the property inside a run; a last instance cut short is read
  // property by property and reports the short read.
  struct Case {
    const char* what;
    Element element;
    std::vector<PlyPropertySpec> requests;
    const char* message;
  };
  // The second case places three ints side by side in file and record, so they form one run; the
  // report must still name b, the property at fault, and not the start of the run. In the third
  // case the value 2^64 - 1 is too large for a longlong and must be printed as the unsigned
  // number, not as -1.
  const std::vector<Case> cases = {
      {"value beyond the memory type",
       {"v", {{"double", "x", ""}}, {{1}, {1e20}}},
       {Scalar("x", PLY_INT, 0)},
       "Halden::PlyFile::_binary_get_element\n        .*\\.ply: Element 'v', instance 1, property 'x': value "
       "1e\\+20 does not fit memory type int\n$"},
      {"second value of a run",
       {"v", {{"int", "a", ""}, {"int", "b", ""}, {"int", "c", ""}}, {{1, 2, 3}, {4, -5, 6}}},
       {Scalar("a", PLY_UINT, 0), Scalar("b", PLY_UINT, 4), Scalar("c", PLY_UINT, 8)},
       "Element 'v', instance 1, property 'b': value -5 does not fit memory type uint\n$"},
      {"big value of a run",
       {"v", {{"uint64", "a", ""}, {"uint64", "b", ""}}, {{1, 18446744073709551615.0L}}},
       {Scalar("a", PLY_LONGLONG, 0), Scalar("b", PLY_LONGLONG, 8)},
       "Element 'v', instance 0, property 'b': value 18446744073709551615 does not fit memory type "
       "longlong\n$"},
  };
  TempDir dir;
  for (const Case& c : cases)
    for (const char* format : {"binary_little_endian", "binary_big_endian"}) {
      SCOPED_TRACE(std::string(c.what) + " " + format);
      // Both byte orders must lead to the same message, so the value is reported after its bytes
      // have been put in order.
      const std::string path = dir.write("bad.ply", PlyFixtures::PlyBytes(format, {c.element}));
      EXPECT_EXIT(ReadRecords(path, "v", c.requests, 16), testing::ExitedWithCode(1), c.message);
    }
  // Two instances declared, one and a half in the file, read without the description's count check: the
  // second instance is cut short after its first property.
  const Element two{"v", {{"int", "a", ""}, {"short", "b", ""}}, {{1, 2}, {3, 4}}};
  std::string bytes = PlyFixtures::PlyBytes("binary_little_endian", {two});
  // An instance is 4 + 2 = 6 bytes, so the body shrinks from 12 to 11 bytes. The second instance
  // keeps its whole a and one byte of b.
  bytes.resize(bytes.size() - 1);
  // Opened directly and not through ReadRecords, whose get_element_description call would report
  // the declared count of 2 before any instance is read. The requests alone are enough to make the
  // element readable.
  std::unique_ptr<PlyFile> ply = Open(dir.write("short.ply", bytes));
  ASSERT_TRUE(ply);
  ASSERT_EQ(ply->request_property("v", Scalar("a", PLY_INT, 0)), 1);
  ASSERT_EQ(ply->request_property("v", Scalar("b", PLY_INT, 4)), 1);
  int32_t record[2] = {0, 0};
  // The first instance is complete and has to be delivered normally; the short read may show up
  // only with the second call.
  ply->get_element(record);
  EXPECT_EQ(record[1], 2);
  EXPECT_EXIT(ply->get_element(record), testing::ExitedWithCode(1),
              "Line 1670\\)\n        Halden::get_binary_item\n        fread\\(\\) failed -- aborting.\n$");
}
