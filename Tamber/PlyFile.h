#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

/// The generic PLY reader: header grammar, element and property records, ASCII and binary items.
/// @code
///   std::vector<std::string> names;
///   int format;
///   float version;
///   std::unique_ptr<Halden::PlyFile> ply = Halden::PlyFile::Read("in.ply", names, format, version);
///   uint64_t count;
///   ply->get_element_description("vertex", count);
///   ply->request_property("vertex", xSpec); // store "x" as a double at offset 0 of each record
///   for (uint64_t i = 0; i < count; i++) ply->get_element(&records[i]);
/// @endcode
namespace Halden {

/// PLY type codes: the index into PlyTypeNames and PlyTypeSizes. Code 0 is what an unknown type name gets;
/// codes 11 to 20 behave exactly like their counterparts of the same kind and size among 1 to 10.
enum PlyType : int {
  PLY_INVALID = 0,
  PLY_CHAR = 1,
  PLY_SHORT = 2,
  PLY_INT = 3,
  PLY_LONGLONG = 4,
  PLY_UCHAR = 5,
  PLY_USHORT = 6,
  PLY_UINT = 7,
  PLY_ULONGLONG = 8,
  PLY_FLOAT = 9,
  PLY_DOUBLE = 10,
  PLY_INT_8 = 11,
  PLY_UINT_8 = 12,
  PLY_INT_16 = 13,
  PLY_UINT_16 = 14,
  PLY_INT_32 = 15,
  PLY_UINT_32 = 16,
  PLY_INT_64 = 17,
  PLY_UINT_64 = 18,
  PLY_FLOAT_32 = 19,
  PLY_FLOAT_64 = 20,
  PLY_END_TYPE = 21 ///< one past the last code
};

/// Format codes of the "format" line.
enum PlyFormat : int { PLY_ASCII = 1, PLY_BINARY_BE = 2, PLY_BINARY_LE = 3 };

/// The byte order of the machine: binary items of any other format are byte-reversed.
constexpr int PLY_NATIVE_FORMAT = PLY_BINARY_LE;

/// Type names by code; "invalid" for code 0.
extern const char* const PlyTypeNames[PLY_END_TYPE];
/// Type sizes in bytes by code; 0 for code 0.
extern const int PlyTypeSizes[PLY_END_TYPE];

/// One property, as the header declares it and as callers state what they want stored where.
struct PlyPropertySpec {
  std::string name;              ///< property name as in the header
  int32_t file_type = 0;         ///< type code of the value (of each list item) in the file
  int32_t memory_type = 0;       ///< type code in which the value (list items) is stored in memory
  int32_t offset = 0;            ///< byte offset of the value, or of a list's 8-byte item pointer
  int32_t is_list = 0;           ///< 1 for a list, 0 for a scalar
  int32_t count_file_type = 0;   ///< type code of the list count in the file
  int32_t count_memory_type = 0; ///< type code in which the list count is stored
  int32_t count_offset = 0;      ///< byte offset of the stored list count
};

/// A property of the header plus whether a caller asked for it.
struct PlyPropertyEntry {
  PlyPropertySpec spec;
  bool store = false;
};

/// One "element" line with its properties in declaration order.
struct PlyElementSpec {
  std::string name;
  uint64_t count = 0;                       ///< number of instances in the body
  std::vector<PlyPropertyEntry> properties; ///< in declaration order
  int32_t other_pointer_offset = -1;        ///< offset of the pointer to an instance's other record; -1: none
  int32_t other_record_size = 0;            ///< bytes of one other record
  uint64_t read_count = 0;                  ///< instances read so far (names the instance in reports)
};

/// The layout of an other record: its size and the not-asked-for properties with their offsets in it.
struct PlyOtherLayout {
  int32_t record_size = 0;
  std::vector<PlyPropertySpec> properties;
};

/// The instances of one stepped-over element: one C-allocated other record per instance. Owns the records
/// and the list item arrays inside them; moves but never copies.
struct PlyOtherData {
  std::string element_name;
  std::vector<void*> records; ///< one per instance, allocated with the C allocator
  PlyOtherLayout layout;

  PlyOtherData() = default;
  PlyOtherData(const PlyOtherData&) = delete;
  PlyOtherData& operator=(const PlyOtherData&) = delete;
  PlyOtherData(PlyOtherData&& other) noexcept;
  PlyOtherData& operator=(PlyOtherData&& other) noexcept;
  ~PlyOtherData();

private:
  void release();
};

/// One item as read from the file, held in the one form its type gives: a signed integer (char, short,
/// int, longlong and their sized twins), an unsigned integer (uchar ... ulonglong) or a double (float,
/// double; ASCII floats keep atof's double). `store_item` converts it to the memory type.
struct PlyItem {
  enum Kind { SIGNED, UNSIGNED, REAL } kind = SIGNED;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

/// Writes the item's value in its own form (for reports).
std::ostream& operator<<(std::ostream& stream, const PlyItem& item);

/// Buffered forward-only input over a C file, with the number of bytes left, so that counts read from the
/// file can be checked against what the file can still hold before anything is allocated for them.
class PlyInput {
public:
  PlyInput() = default;
  PlyInput(const PlyInput&) = delete;
  PlyInput& operator=(const PlyInput&) = delete;
  ~PlyInput();

  /// Takes over an open file; `size` is its length in bytes.
  void attach(FILE* file, uint64_t size);

  /// Reads one line, without its line break, into `line`; false when the file has no more bytes. A line
  /// is any length; it ends at a line break or at the end of the file.
  bool read_line(std::string& line);
  /// Reads exactly n bytes; false (and nothing is promised about dest) when the file ends first.
  bool read_bytes(void* dest, size_t n);
  /// The next n bytes in one piece, left unread: a pointer into the buffer, valid until the next read,
  /// or null when the file ends first or n is more than the buffer holds.
  const char* peek(size_t n);
  /// Consumes n bytes that `peek` has just shown.
  void skip(size_t n) {
    begin += n;
    consumed += n;
  }
  /// Reads one line, without its line break, in place: [text, text + length) lies in the buffer (valid
  /// until the next read) or, for a line longer than the buffer, in `spill`. False when the file has no
  /// more bytes; a line ends at a line break or at the end of the file.
  bool read_line_view(const char*& text, size_t& length, std::string& spill);
  /// Bytes of the file not consumed yet.
  uint64_t remaining() const { return consumed < size ? size - consumed : 0; }

private:
  bool refill();
  /// Moves the unread bytes to the front of the buffer and reads into the space behind them; false when
  /// the buffer is full or the file gives nothing more.
  bool top_up();

  FILE* file = nullptr;
  std::vector<char> buffer;
  size_t begin = 0, end = 0; ///< unread bytes are buffer[begin, end)
  uint64_t size = 0;
  uint64_t consumed = 0;
};

/// The reader object: created by `Read`, owned by its caller, the file closed by the destructor.
class PlyFile {
public:
  /// Opens the file (".ply" appended unless the name ends in exactly ".ply") and parses its header.
  /// Returns null when the header is not a PLY header. A file that cannot be opened or is not a regular
  /// file (a FIFO is refused without waiting for a writer), and an element line whose instance count is
  /// missing or is not a whole decimal number that 64 bits hold ("3e1", "-30", "0x10"), end the process.
  /// On success writes the element names in header order, the format code and the version.
  static std::unique_ptr<PlyFile> Read(const std::string& fileName, std::vector<std::string>& elementNames,
                                       int& format, float& version);
  ~PlyFile() = default;
  PlyFile(const PlyFile&) = delete;
  PlyFile& operator=(const PlyFile&) = delete;

  /// Copies of the element's property specs in declaration order and its instance count (not written for
  /// an unknown name, whose list is empty). For an element with properties, a count the rest of the file
  /// cannot hold ends the process, so callers may allocate for the count they get; an element without
  /// properties is described as declared.
  std::vector<PlyPropertySpec> get_element_description(const std::string& elementName, uint64_t& count);

  /// Asks for one property to be stored: the named element becomes the current one; when it has a
  /// property of that name, that property takes the request's memory types and offsets and 1 is returned,
  /// else 0. The file's types and the list form stay as declared; a spec whose form (list or scalar)
  /// differs from the header's ends the process.
  int request_property(const std::string& elementName, const PlyPropertySpec& spec);

  /// Reads the next instance of the current element into the caller's record.
  void get_element(void* record);

  /// Lays out the element's not-asked-for properties in an other record (memory types = file types,
  /// slots of 8, 4, 2 then 1 bytes); false, with a warning, for an unknown element.
  bool set_other_properties(const std::string& elementName, PlyOtherLayout& layout);

  /// Reads `count` instances of the element, all properties into other records kept in a new entry of
  /// the reader's other-element store, which it returns.
  std::vector<PlyOtherData>& get_other_element(const std::string& elementName, uint64_t count);

  /// The element spec with exactly that name, or null.
  PlyElementSpec* find_element(const std::string& elementName);

  int32_t format = 0;                        ///< format code; 0 until the "format" line is read
  float version = 1.0f;                      ///< version of the "format" line
  std::vector<PlyElementSpec> elements;      ///< in header order; requests change them only through
                                             ///< request_property and set_other_properties
  std::vector<std::string> comments;         ///< texts of the "comment" lines
  std::vector<std::string> obj_infos;        ///< texts of the "obj_info" lines
  PlyElementSpec* current_element = nullptr; ///< the element the next get_element reads; not owned
  std::unique_ptr<std::vector<PlyOtherData>> other_store; ///< created by the first get_other_element

private:
  PlyFile() = default;

  /// Parses the header; false when it is not a PLY header.
  bool _read_header();
  /// Appends a property to the last element; false when the line is not a property line.
  bool declare_property(const std::vector<char*>& words);
  /// Ends the process, reporting from `function`, when `count` instances of the element cannot fit in
  /// the rest of the file.
  void _check_instance_count(const PlyElementSpec& element, uint64_t count, const char* function);
  void _ascii_get_element(char* record, char* other);
  void _binary_get_element(char* record, char* other);

  /// A run of stored properties of a fixed binary layout, consecutive in the file and in the caller's
  /// record and of the same file and memory types: `count` values from `source` in the instance,
  /// converted into the record from `destination` on by `convert`, which returns how many it converted
  /// before a value that does not fit the memory type (`count` when all fit).
  struct FixedField {
    int32_t source = 0;
    int32_t destination = 0;
    size_t count = 0;
    size_t (*convert)(const unsigned char* bytes, char* address, size_t count) = nullptr;
    const PlyPropertyEntry* first = nullptr; ///< the run's first property; the others follow it
  };
  /// The binary layout of an element whose properties are all scalars of known types, stepped over by
  /// no other record: every instance is the same `record_bytes` bytes, read in one piece.
  struct FixedLayout {
    const PlyElementSpec* element = nullptr; ///< the element it was made for; null: to be made
    bool usable = false;                     ///< false: the element is read property by property
    size_t record_bytes = 0;
    std::vector<FixedField> fields; ///< the runs of stored properties in declaration order
  };
  /// Makes the fixed layout of the current element.
  void _make_fixed_layout();
  /// Reads one instance through the fixed layout; false, having read nothing, when the file ends
  /// within it (the instance is then read property by property, to report where).
  bool _fixed_get_element(char* record);
  /// Reads one line into the words buffer (words NUL-terminated in place); the line as read, tabs and
  /// carriage returns turned into blanks, is kept in `line_copy` when `keepCopy` is set.
  bool read_words(bool keepCopy);

  std::string file_name; ///< the file as opened, named by the reports on its content
  PlyInput input;
  std::string line;         ///< the last header line, cut into words in place; a long body line
  std::string line_copy;    ///< the last header line as read, for comment and obj_info texts
  std::vector<char*> words; ///< the words of the last header line, pointers into `line`
  std::string word;         ///< a body word copied out to be converted as a C string
  std::unordered_map<std::string, size_t> element_index; ///< element name -> position in `elements`
  FixedLayout fixed; ///< of the element read last; remade when its requests change
};

/// The code (1 to 20) of an exact, case-sensitive match among the type names; 0 when none matches.
int type_code_of(const char* typeName);

/// Converts one ASCII word of the given file type (atoi, base-10 unsigned 32-bit, stoll, stoull or atof
/// semantics, independent of the process locale). An unknown type ends the process with "Bad type: ".
/// Returns false when the value lies outside what the file type can hold (a word beyond the int range
/// for the atoi types, beyond 0 .. 4294967295 for uint) and, for the 64-bit types, also when the word
/// does not begin with a number (where stoll and stoull would throw).
bool get_ascii_item(const char* word, int fileType, PlyItem& item);

/// Reads one binary item of the given file type, byte-reversed when the format is not the native one.
/// A short read or a type of size 0 ends the process with "fread() failed -- aborting.".
PlyItem get_binary_item(PlyInput& input, int format, int fileType);

/// Writes the item at `address` in the memory type: integers exactly, floating values truncated toward
/// zero for integer types, rounded for float (beyond its range: infinity of the value's sign). Returns
/// false, writing nothing, when the value does not fit an integer memory type (NaN and infinity never
/// do). An unknown memory type ends the process with "Bad type: ".
bool store_item(char* address, int memoryType, const PlyItem& item);

/// The C library's number conversions in the "C" locale, whatever the process locale is.
double ascii_to_double(const char* word, char** end = nullptr); ///< atof; `end`: past the number
bool ascii_to_int(const char* word, int32_t& value);            ///< atoi; false beyond the int range
bool ascii_to_uint32(const char* word, uint32_t& value);        ///< base 10, 0 .. 4294967295; false beyond
bool ascii_to_int64(const char* word, int64_t& value);          ///< stoll; false where it would throw
bool ascii_to_uint64(const char* word, uint64_t& value);        ///< stoull; false where it would throw

} // namespace Halden
