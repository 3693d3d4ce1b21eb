#pragma once

#include "Tamber/PlyInput.h"
#include "Tamber/PlyItems.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/// The generic PLY reader: header grammar, element and property records. It reads every value through
/// the items of Tamber/PlyItems.h and the file through the buffered input of Tamber/PlyInput.h.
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

} // namespace Halden
