#include "Tamber/PlyFile.h"

#include "Tamber/Message.h"
#include "Tamber/PlyItems.inl"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Halden {

namespace {

constexpr const char* kFile = Internal::kReaderFile;

using Internal::ConvertBinary;
using Internal::DecodeItem;
using Internal::Real;
using Internal::ToFloat;
using Internal::ToInteger;
using Internal::WithCType;

/// Memory from the C allocator, released by free unless handed over; a failed allocation ends the process.
struct CBlock {
  explicit CBlock(size_t bytes) : data(static_cast<char*>(std::calloc(1, bytes ? bytes : 1))) {
    if (!data) Orvel::ExitWithError(kFile, __LINE__, "Halden::PlyFile::get_element", "Out of memory");
  }
  ~CBlock() { std::free(data); }
  CBlock(const CBlock&) = delete;
  CBlock& operator=(const CBlock&) = delete;
  char* release() {
    char* block = data;
    data = nullptr;
    return block;
  }
  char* data;
};

void WritePointer(char* address, const void* pointer) {
  std::memcpy(address, &pointer, sizeof(pointer));
}

/// The place of a report about an instance's value: file, element, instance and property.
struct Where {
  const std::string& file;
  const PlyElementSpec& element;
  const PlyPropertySpec& property;
};

/// "<file>: Element '<name>', instance <i>, property '<name>'", the head of every report on a value.
std::ostream& operator<<(std::ostream& stream, const Where& at) {
  return stream << at.file << ": Element '" << at.element.name << "', instance " << at.element.read_count
                << ", property '" << at.property.name << "'";
}

[[noreturn]] void FailFileValue(const char* function, const Where& at, const char* word, int fileType) {
  Orvel::ExitWithError(kFile, __LINE__, function, at, ": value ", word, " does not fit file type ",
                       PlyTypeNames[fileType]);
}

[[noreturn]] void FailMemoryValue(const char* function, const Where& at, const PlyItem& item,
                                  int memoryType) {
  Orvel::ExitWithError(kFile, __LINE__, function, at, ": value ", item, " does not fit memory type ",
                       PlyTypeNames[memoryType]);
}

void Store(const char* function, const Where& at, char* address, int memoryType, const PlyItem& item) {
  // A floating value kept as a double, the usual case, needs no conversion.
  if (item.kind == PlyItem::REAL && (memoryType == PLY_DOUBLE || memoryType == PLY_FLOAT_64)) {
    std::memcpy(address, &item.d, sizeof(item.d));
    return;
  }
  if (!store_item(address, memoryType, item)) FailMemoryValue(function, at, item, memoryType);
}

/// The list count as the signed 32-bit value the reader takes it as; a count beyond that range ends the
/// process rather than wrapping into a negative or a different count.
int32_t ListCount(const char* function, const Where& at, const PlyItem& item) {
  int32_t count;
  if (!ToInteger(item, count))
    Orvel::ExitWithError(kFile, __LINE__, function, at, ": list count ", item,
                         " does not fit a signed 32-bit integer");
  return count;
}

[[noreturn]] void FailNegativeCount(const char* function, const Where& at, int32_t count) {
  Orvel::ExitWithError(kFile, __LINE__, function, at, ": negative list count ", count);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Other records

PlyOtherData::PlyOtherData(PlyOtherData&& other) noexcept
    : element_name(std::move(other.element_name)), records(std::move(other.records)),
      layout(std::move(other.layout)) {
  other.records.clear();
}

PlyOtherData& PlyOtherData::operator=(PlyOtherData&& other) noexcept {
  if (this != &other) {
    release();
    element_name = std::move(other.element_name);
    records = std::move(other.records);
    layout = std::move(other.layout);
    other.records.clear();
  }
  return *this;
}

PlyOtherData::~PlyOtherData() {
  release();
}

void PlyOtherData::release() {
  for (void* record : records) {
    if (!record) continue;
    // Other records are zeroed when allocated, so a list whose items were never stored holds null.
    for (const PlyPropertySpec& property : layout.properties)
      if (property.is_list) {
        void* items;
        std::memcpy(&items, static_cast<char*>(record) + property.offset, sizeof(items));
        std::free(items);
      }
    std::free(record);
  }
  records.clear();
}

// ---------------------------------------------------------------------------------------------------------
// Header

std::unique_ptr<PlyFile> PlyFile::Read(const std::string& fileName, std::vector<std::string>& elementNames,
                                       int& format, float& version) {
  std::string name = fileName;
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ply") != 0) name += ".ply";
  // Opened without blocking: opening a FIFO for reading would otherwise wait for a writer before the
  // check below could refuse it.
  const int descriptor = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    Orvel::ExitWithError(kFile, 587, "Halden::PlyFile::Read", "Failed to open file for reading: ", name);
  // Counts in the file are checked against its size, so it must have one: a directory, a FIFO or a
  // device is refused here rather than read without bounds.
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(descriptor);
    Orvel::ExitWithError(kFile, __LINE__, "Halden::PlyFile::Read", "Not a regular file: ", name);
  }
  FILE* file = fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) == 0
                   ? fdopen(descriptor, "rb")
                   : nullptr;
  if (!file) {
    close(descriptor);
    Orvel::ExitWithError(kFile, 587, "Halden::PlyFile::Read", "Failed to open file for reading: ", name);
  }
  std::unique_ptr<PlyFile> ply(new PlyFile);
  ply->file_name = name;
  ply->input.attach(file, uint64_t(info.st_size));
  if (!ply->_read_header()) return nullptr;
  elementNames.resize(ply->elements.size());
  for (size_t e = 0; e < ply->elements.size(); e++) elementNames[e] = ply->elements[e].name;
  format = ply->format;
  version = ply->version;
  return ply;
}

bool PlyFile::read_words(bool keepCopy) {
  words.clear();
  if (!input.read_line(line)) {
    if (keepCopy) line_copy.clear();
    return false;
  }
  // One pass: tabs and carriage returns become blanks, words are the runs between blanks, each ended in
  // place by a NUL; the line is a C string, so a NUL byte in it ends it.
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  char* const first = &line[0];
  char* const stop = first + line.size();
  char* c = first;
  for (;;) {
    while (c < stop && isBlank(*c)) *c++ = ' ';
    if (c == stop || *c == '\0') break;
    words.push_back(c);
    while (c < stop && *c != '\0' && !isBlank(*c)) c++;
    if (c == stop || *c == '\0') break;
    *c++ = '\0';
  }
  if (keepCopy) {
    // The line as read, with blanks where the words were ended.
    line_copy.assign(first, c);
    std::replace(line_copy.begin(), line_copy.end(), '\0', ' ');
  }
  return true;
}

namespace {
/// An element's instance count: the whole word must be decimal digits, of a value that 64 bits hold. The
/// C library's conversion would take "3e1" as 3 and "-30" as 2^64 - 30, so it is not used here.
bool ParseInstanceCount(const char* word, uint64_t& count) {
  if (!*word) return false;
  uint64_t value = 0;
  for (const char* c = word; *c; c++) {
    if (*c < '0' || *c > '9') return false;
    const unsigned int digit = unsigned(*c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  count = value;
  return true;
}

/// The text of a "comment" or "obj_info" line: what follows the keyword and the blanks after it.
std::string TextAfterKeyword(const std::string& copy, size_t keywordLength) {
  size_t at = copy.find_first_not_of(' ');
  at += keywordLength;
  at = copy.find_first_not_of(' ', at);
  return at == std::string::npos ? std::string() : copy.substr(at);
}
} // namespace

bool PlyFile::_read_header() {
  if (!read_words(false) || words.empty() || std::strcmp(words[0], "ply") != 0) return false;
  bool formatRead = false;
  // The header ends at "end_header", at the end of the file or at a line without words.
  while (read_words(true) && !words.empty()) {
    const char* keyword = words[0];
    if (!std::strcmp(keyword, "format")) {
      if (words.size() != 3) return false;
      if (!std::strcmp(words[1], "ascii"))
        format = PLY_ASCII;
      else if (!std::strcmp(words[1], "binary_big_endian"))
        format = PLY_BINARY_BE;
      else if (!std::strcmp(words[1], "binary_little_endian"))
        format = PLY_BINARY_LE;
      else
        return false;
      version = ToFloat(ascii_to_double(words[2]));
      formatRead = true;
    } else if (!std::strcmp(keyword, "element")) {
      if (words.size() < 2) return false;
      PlyElementSpec element;
      element.name = words[1];
      if (words.size() < 3)
        Orvel::ExitWithError(kFile, __LINE__, "Halden::PlyFile::_read_header", file_name, ": Element '",
                             element.name, "': the instance count is missing");
      if (!ParseInstanceCount(words[2], element.count))
        Orvel::ExitWithError(kFile, __LINE__, "Halden::PlyFile::_read_header", file_name, ": Element '",
                             element.name, "': instance count '", words[2],
                             "' is not a whole decimal number from 0 to 18446744073709551615");
      // Elements are found by name; a second element of the same name could never be read as declared.
      if (!element_index.emplace(element.name, elements.size()).second)
        Orvel::ExitWithError(kFile, __LINE__, "Halden::PlyFile::_read_header", "Element '", element.name,
                             "' is declared more than once");
      elements.push_back(std::move(element));
    } else if (!std::strcmp(keyword, "property")) {
      if (!declare_property(words)) return false;
    } else if (!std::strcmp(keyword, "comment")) {
      comments.push_back(TextAfterKeyword(line_copy, 7));
    } else if (!std::strcmp(keyword, "obj_info")) {
      obj_infos.push_back(TextAfterKeyword(line_copy, 8));
    } else if (!std::strcmp(keyword, "end_header")) {
      break;
    }
  }
  if (!formatRead) return false;
  for (PlyElementSpec& element : elements) {
    for (PlyPropertyEntry& entry : element.properties) entry.store = false;
    element.other_pointer_offset = -1;
  }
  return true;
}

bool PlyFile::declare_property(const std::vector<char*>& lineWords) {
  if (elements.empty() || lineWords.size() < 3) return false;
  PlyPropertyEntry entry;
  if (!std::strcmp(lineWords[1], "list")) {
    if (lineWords.size() < 5) return false;
    entry.spec.count_file_type = type_code_of(lineWords[2]);
    entry.spec.file_type = type_code_of(lineWords[3]);
    entry.spec.name = lineWords[4];
    entry.spec.is_list = 1;
  } else {
    entry.spec.file_type = type_code_of(lineWords[1]);
    entry.spec.name = lineWords[2];
  }
  elements.back().properties.push_back(std::move(entry));
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Elements

PlyElementSpec* PlyFile::find_element(const std::string& elementName) {
  const auto found = element_index.find(elementName);
  return found == element_index.end() ? nullptr : &elements[found->second];
}

std::vector<PlyPropertySpec> PlyFile::get_element_description(const std::string& elementName,
                                                              uint64_t& count) {
  std::vector<PlyPropertySpec> properties;
  PlyElementSpec* element = find_element(elementName);
  if (!element) return properties;
  // An element without properties allocates nothing for its count, and the helpers refuse one that has
  // instances with a report of their own; reading its instances (get_other_element) is still checked.
  if (!element->properties.empty())
    _check_instance_count(*element, element->count, "Halden::PlyFile::get_element_description");
  properties.reserve(element->properties.size());
  for (const PlyPropertyEntry& entry : element->properties) properties.push_back(entry.spec);
  count = element->count;
  return properties;
}

void PlyFile::_check_instance_count(const PlyElementSpec& element, uint64_t count, const char* function) {
  if (count == 0) return;
  const uint64_t remaining = input.remaining();
  uint64_t capacity;
  if (format == PLY_ASCII) {
    // An instance is one line with at least one word per property (at least one word in any case), each
    // word one character or more, blanks between them and a line break after them; the last line may
    // end at the end of the file instead.
    const uint64_t lineBytes = 2 * std::max<uint64_t>(1, element.properties.size());
    capacity = (remaining + 1) / lineBytes;
  } else {
    // The smallest binary record: every scalar and every list count, lists without items. A record that
    // reads no bytes at all still counts one, so that such an element cannot loop without bound.
    uint64_t recordBytes = 0;
    for (const PlyPropertyEntry& entry : element.properties)
      recordBytes +=
          uint64_t(PlyTypeSizes[entry.spec.is_list ? entry.spec.count_file_type : entry.spec.file_type]);
    capacity = remaining / std::max<uint64_t>(1, recordBytes);
  }
  if (count > capacity)
    Orvel::ExitWithError(kFile, __LINE__, function, "Element '", element.name, "' declares ", count,
                         " instances, more than the rest of the file can hold");
}

int PlyFile::request_property(const std::string& elementName, const PlyPropertySpec& spec) {
  PlyElementSpec* element = find_element(elementName);
  current_element = element;
  fixed.element = nullptr; // the requests change the layout
  if (!element) return 0;
  for (PlyPropertyEntry& entry : element->properties) {
    if (entry.spec.name != spec.name) continue;
    // A list leaves a pointer and a count where a scalar leaves one value: storing one form where the
    // caller expects the other would write past or misread the caller's record.
    if ((entry.spec.is_list != 0) != (spec.is_list != 0))
      Orvel::ExitWithError(kFile, __LINE__, "Halden::PlyFile::request_property", "Property '", spec.name,
                           "' of element '", elementName, "' is declared as a ",
                           entry.spec.is_list ? "list" : "scalar", " but must be a ",
                           spec.is_list ? "list" : "scalar");
    entry.spec.memory_type = spec.memory_type;
    entry.spec.offset = spec.offset;
    entry.spec.count_memory_type = spec.count_memory_type;
    entry.spec.count_offset = spec.count_offset;
    entry.store = true;
    return 1;
  }
  return 0;
}

void PlyFile::get_element(void* record) {
  PlyElementSpec* element = current_element;
  if (!element) Orvel::ExitWithError(kFile, __LINE__, "Halden::PlyFile::get_element", "No element to read");
  char* destination = static_cast<char*>(record);
  char* other = nullptr;
  if (element->other_pointer_offset != -1) {
    // The caller's record owns the other record from here on (the store releases it).
    other = CBlock(size_t(element->other_record_size)).release();
    WritePointer(destination + element->other_pointer_offset, other);
  }
  if (format == PLY_ASCII)
    _ascii_get_element(destination, other);
  else
    _binary_get_element(destination, other);
  element->read_count++;
}

namespace {

/// The type codes of floating values.
bool IsFloatingType(int type) {
  return type == PLY_FLOAT || type == PLY_DOUBLE || type == PLY_FLOAT_32 || type == PLY_FLOAT_64;
}

/// What separates the words of a line.
bool IsWordBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

/// The items of one ASCII instance: the words of its line, left to right, taken where the line lies.
/// Words are the runs between blanks, tabs and carriage returns; a NUL byte ends the line. A floating
/// word that is one finite decimal number is converted where it lies (std::from_chars, correctly rounded
/// like strtod); any other word is copied into `scratch` and converted as a C string.
struct AsciiItems {
  const char* at;   ///< the next unread character of the line
  const char* stop; ///< the end of the line
  std::string& scratch;
  const char* function;

  /// Moves to the first character of the next word; false when the line has no more words.
  bool nextWord() {
    while (at < stop && IsWordBlank(*at)) at++;
    if (at < stop && *at == '\0') stop = at;
    return at < stop;
  }
  bool endsWord(const char* c) const { return c == stop || *c == '\0' || IsWordBlank(*c); }

  PlyItem item(const Where& where, int fileType) {
    if (!nextWord())
      Orvel::ExitWithError(kFile, __LINE__, function, where.file, ": Element '", where.element.name,
                           "', instance ", where.element.read_count, ": the line ends before property '",
                           where.property.name, "'");
    if (IsFloatingType(fileType)) {
      double value;
      const std::from_chars_result fast = std::from_chars(at, stop, value);
      if (fast.ec == std::errc() && std::isfinite(value) && endsWord(fast.ptr)) {
        at = fast.ptr;
        return Real(value);
      }
    }
    const char* wordEnd = at;
    while (!endsWord(wordEnd)) wordEnd++;
    scratch.assign(at, wordEnd);
    at = wordEnd;
    PlyItem item;
    if (!get_ascii_item(scratch.c_str(), fileType, item))
      FailFileValue(function, where, scratch.c_str(), fileType);
    return item;
  }
  /// A list's items must all be on the line.
  void checkList(const Where& where, int32_t count) const {
    size_t left = 0;
    const char* c = at;
    for (;;) {
      while (c < stop && IsWordBlank(*c)) c++;
      if (c == stop || *c == '\0') break;
      left++;
      while (!endsWord(c)) c++;
    }
    if (size_t(count) > left)
      Orvel::ExitWithError(kFile, __LINE__, function, where, ": list count ", count, " exceeds the ", left,
                           " values left on the line");
  }
};

/// The items of one binary instance: straight from the file, one after another.
struct BinaryItems {
  PlyInput& input;
  int format;
  const char* function;

  PlyItem item(const Where&, int fileType) { return get_binary_item(input, format, fileType); }
  /// A list's items must fit in the rest of the file (an item of no size still takes a byte, since its
  /// read fails anyway), so that no array is allocated for items the file cannot hold.
  void checkList(const Where& at, int32_t count) const {
    const int type = at.property.file_type;
    const int itemSize = type >= 0 && type < PLY_END_TYPE ? PlyTypeSizes[type] : 0;
    if (uint64_t(count) * uint64_t(std::max(1, itemSize)) > input.remaining())
      Orvel::ExitWithError(kFile, __LINE__, function, at, ": list count ", count,
                           " needs more items than the rest of the file holds");
  }
};

/// Reads the properties of one instance in declaration order: a property asked for goes to the caller's
/// record, any other to the other record when there is one, else it is read and dropped. A stored list
/// leaves its count and a pointer to a C-allocated item array (null for count 0); the array is handed to
/// the record only once it is complete.
template <typename Items>
void ReadInstance(const std::string& file, const PlyElementSpec& element, char* record, char* other,
                  Items& items) {
  for (const PlyPropertyEntry& entry : element.properties) {
    const PlyPropertySpec& property = entry.spec;
    const Where at{file, element, property};
    char* destination = entry.store ? record : other;
    if (!property.is_list) {
      const PlyItem item = items.item(at, property.file_type);
      if (destination) Store(items.function, at, destination + property.offset, property.memory_type, item);
      continue;
    }
    const PlyItem countItem = items.item(at, property.count_file_type);
    const int32_t count = ListCount(items.function, at, countItem);
    if (count > 0) items.checkList(at, count);
    if (!destination) {
      for (int32_t k = 0; k < count; k++) items.item(at, property.file_type);
      continue;
    }
    if (count < 0) FailNegativeCount(items.function, at, count);
    Store(items.function, at, destination + property.count_offset, property.count_memory_type, countItem);
    if (count == 0) {
      WritePointer(destination + property.offset, nullptr);
      continue;
    }
    const int memoryType = property.memory_type;
    const size_t memorySize =
        memoryType > 0 && memoryType < PLY_END_TYPE ? size_t(PlyTypeSizes[memoryType]) : 0;
    CBlock array(size_t(count) * memorySize);
    for (int32_t k = 0; k < count; k++)
      Store(items.function, at, array.data + size_t(k) * memorySize, memoryType,
            items.item(at, property.file_type));
    WritePointer(destination + property.offset, array.release());
  }
}

} // namespace

void PlyFile::_ascii_get_element(char* record, char* other) {
  static const char* const function = "Halden::PlyFile::_ascii_get_element";
  const char* text = nullptr;
  size_t length = 0;
  const bool read = input.read_line_view(text, length, line);
  AsciiItems items{text, text + length, word, function};
  if (!read || !items.nextWord()) Orvel::ExitWithError(kFile, 1048, function, "Unexpected end of file");
  ReadInstance(file_name, *current_element, record, other, items);
}

void PlyFile::_binary_get_element(char* record, char* other) {
  if (fixed.element != current_element) _make_fixed_layout();
  if (fixed.usable && _fixed_get_element(record)) return;
  BinaryItems items{input, format, "Halden::PlyFile::_binary_get_element"};
  ReadInstance(file_name, *current_element, record, other, items);
}

void PlyFile::_make_fixed_layout() {
  const PlyElementSpec& element = *current_element;
  fixed.element = &element;
  fixed.usable = false;
  fixed.record_bytes = 0;
  fixed.fields.clear();
  if (element.other_pointer_offset != -1) return;
  auto known = [](int type) { return type > PLY_INVALID && type < PLY_END_TYPE; };
  const bool reversed = format != PLY_NATIVE_FORMAT;
  size_t bytes = 0;
  const PlyPropertyEntry* previous = nullptr; // the property before, when it was stored
  for (const PlyPropertyEntry& entry : element.properties) {
    const PlyPropertySpec& property = entry.spec;
    if (property.is_list || !known(property.file_type) || (entry.store && !known(property.memory_type)))
      return;
    const int64_t fileSize = PlyTypeSizes[property.file_type];
    if (entry.store) {
      const int64_t memorySize = PlyTypeSizes[property.memory_type];
      FixedField* run = fixed.fields.empty() ? nullptr : &fixed.fields.back();
      if (run && previous && previous->spec.file_type == property.file_type &&
          previous->spec.memory_type == property.memory_type &&
          int64_t(run->destination) + int64_t(run->count) * memorySize == int64_t(property.offset)) {
        run->count++;
      } else {
        FixedField field;
        field.source = int32_t(bytes);
        field.destination = property.offset;
        field.count = 1;
        field.first = &entry;
        static const char* const function = "Halden::PlyFile::_make_fixed_layout";
        field.convert = WithCType(property.file_type, __LINE__, function, [&](auto file) {
          return WithCType(property.memory_type, __LINE__, function, [&](auto memory) {
            using F = decltype(file);
            using M = decltype(memory);
            return reversed ? &ConvertBinary<F, M, true> : &ConvertBinary<F, M, false>;
          });
        });
        fixed.fields.push_back(field);
      }
    }
    previous = entry.store ? &entry : nullptr;
    bytes += size_t(fileSize);
    // Records the buffer cannot show in one piece are read property by property.
    if (bytes > kInputBufferSize) return;
  }
  fixed.record_bytes = bytes;
  fixed.usable = true;
}

bool PlyFile::_fixed_get_element(char* record) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input.peek(fixed.record_bytes));
  if (!bytes) return false;
  for (const FixedField& field : fixed.fields) {
    const size_t converted = field.convert(bytes + field.source, record + field.destination, field.count);
    if (converted < field.count) {
      // Reported as the property-by-property read reports it, from the value as the file holds it.
      static const char* const function = "Halden::PlyFile::_binary_get_element";
      const PlyPropertySpec& property = field.first[converted].spec;
      const int size = PlyTypeSizes[property.file_type];
      const PlyItem item = DecodeItem(bytes + field.source + converted * size_t(size), size, format,
                                      property.file_type, __LINE__, function);
      FailMemoryValue(function, Where{file_name, *current_element, property}, item, property.memory_type);
    }
  }
  input.skip(fixed.record_bytes);
  return true;
}

bool PlyFile::set_other_properties(const std::string& elementName, PlyOtherLayout& layout) {
  PlyElementSpec* element = find_element(elementName);
  if (!element) {
    current_element = nullptr;
    Orvel::EmitWarning(kFile, 825, "Halden::PlyFile::set_other_properties", "Can't find element '",
                       elementName, "'");
    return false;
  }
  current_element = element;
  fixed.element = nullptr;
  element->other_pointer_offset = 0;
  for (PlyPropertyEntry& entry : element->properties)
    if (!entry.store) {
      entry.spec.memory_type = entry.spec.file_type;
      entry.spec.count_memory_type = entry.spec.count_file_type;
    }
  // Slots of 8, then 4, 2 and 1 bytes, so that every value sits at an offset that is a multiple of its
  // size; a list's item pointer takes an 8-byte slot.
  int64_t size = 0;
  for (int slotBytes : {8, 4, 2, 1})
    for (PlyPropertyEntry& entry : element->properties) {
      if (entry.store) continue;
      PlyPropertySpec& spec = entry.spec;
      if (spec.is_list) {
        if (slotBytes == 8) {
          spec.offset = int32_t(size);
          size += 8;
        }
        if (PlyTypeSizes[spec.count_file_type] == slotBytes) {
          spec.count_offset = int32_t(size);
          size += slotBytes;
        }
      } else if (PlyTypeSizes[spec.file_type] == slotBytes) {
        spec.offset = int32_t(size);
        size += slotBytes;
      }
      if (size > INT32_MAX)
        Orvel::ExitWithError(kFile, __LINE__, "Halden::PlyFile::set_other_properties", "Element '",
                             elementName, "' has too many properties");
    }
  element->other_record_size = int32_t(size);
  layout.record_size = int32_t(size);
  layout.properties.clear();
  for (const PlyPropertyEntry& entry : element->properties)
    if (!entry.store) layout.properties.push_back(entry.spec);
  if (layout.properties.empty()) element->other_pointer_offset = -1;
  return true;
}

std::vector<PlyOtherData>& PlyFile::get_other_element(const std::string& elementName, uint64_t count) {
  PlyElementSpec* element = find_element(elementName);
  if (!element)
    Orvel::ExitWithError(kFile, 871, "Halden::PlyFile::get_other_element", "Can't find element '",
                         elementName, "'");
  // The pointer slot is the whole caller-side record of a stepped-over element: nothing may be asked for.
  assert(std::none_of(element->properties.begin(), element->properties.end(),
                      [](const PlyPropertyEntry& entry) { return entry.store; }));
  _check_instance_count(*element, count, "Halden::PlyFile::get_other_element");
  if (!other_store) other_store.reset(new std::vector<PlyOtherData>);
  other_store->emplace_back();
  PlyOtherData& data = other_store->back();
  data.element_name = elementName;
  data.records.assign(count, nullptr);
  set_other_properties(elementName, data.layout);
  for (uint64_t i = 0; i < count; i++) get_element(&data.records[i]);
  return *other_store;
}

} // namespace Halden
