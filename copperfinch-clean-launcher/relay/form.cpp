#include "form.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <utility>

#include "http_text/percent.hpp"
#include "platform/pages.hpp"

namespace relay {

// `key` holds the name's first eight bytes, big-endian and padded with zeros, so
// that most comparisons of the sort never reach into the bytes.
struct FieldSlot {
  std::uint64_t key;
  std::uint32_t offset;  // of the name; the value follows it
  std::uint32_t nameSize;
  std::uint32_t valueSize;
  // The field's place among the fields as they came. Not `offset`: empty
  // fields take no bytes, so several can share one.
  std::uint32_t arrival;
};

namespace {

// Blocks this large come from the system, as the server's request buffers do.
constexpr std::size_t kPagedFrom = 64 * 1024;
constexpr std::size_t kMaxText = std::numeric_limits<std::uint32_t>::max();

void* takeBlock(std::size_t bytes) {
  if (bytes < kPagedFrom) return ::operator new(bytes);
  void* pages = platform::reservePages(bytes);
  if (!pages) throw std::bad_alloc();
  return pages;
}

void giveBack(void* block, std::size_t bytes) {
  if (!block) return;
  if (bytes < kPagedFrom)
    ::operator delete(block);
  else
    platform::releasePages(block, bytes);
}

// Eight bytes of a name from `from` on, big-endian, padded with zeros.
std::uint64_t nameKey(const char* name, std::size_t size, std::size_t from = 0) {
  std::uint64_t key = 0;
  for (std::size_t i = from; i < from + 8; ++i)
    key = key << 8 | (i < size ? static_cast<unsigned char>(name[i]) : 0u);
  return key;
}

// Two slots whose names agree in their first eight bytes (a name shorter than
// eight padded with zeros, so the shorter of two such names is a prefix of the
// longer): the rest of the names as unsigned bytes, then the order the values
// came.
bool sameKeyBefore(const FieldSlot& a, const FieldSlot& b, const char* bytes) {
  std::uint32_t common = std::min(a.nameSize, b.nameSize);
  if (common > 8) {
    int order = std::memcmp(bytes + a.offset + 8, bytes + b.offset + 8, common - 8);
    if (order != 0) return order < 0;
  }
  if (a.nameSize != b.nameSize) return a.nameSize < b.nameSize;
  return a.arrival < b.arrival;
}

// Name order; the key decides most comparisons without touching the bytes.
struct SlotOrder {
  const char* bytes;
  bool operator()(const FieldSlot& a, const FieldSlot& b) const {
    return a.key != b.key ? a.key < b.key : sameKeyBefore(a, b, bytes);
  }
};

unsigned keyByte(std::uint64_t key, int digit) { return static_cast<unsigned>(key >> (8 * digit)) & 0xFFu; }

// How many slots hold each value of each key byte, counted as the slots are
// made, while their bytes are at hand.
using KeyByteCounts = std::array<std::array<std::size_t, 256>, 8>;

// Sorts the slots by key, keeping the order of equal keys: one counting pass
// per key byte, least significant first, skipping the bytes that are the same
// in every slot; so the cost follows the number of fields, not their
// comparisons. The slots move between `slots` and `spare`; returns the one
// that holds the result.
FieldSlot* sortByKey(FieldSlot* slots, FieldSlot* spare, std::size_t count, KeyByteCounts& place) {
  for (int digit = 0; digit < 8; ++digit) {
    std::array<std::size_t, 256>& next = place[digit];
    if (std::find(next.begin(), next.end(), count) != next.end()) continue;
    std::exclusive_scan(next.begin(), next.end(), next.begin(), std::size_t{0});
    for (std::size_t i = 0; i < count; ++i) spare[next[keyByte(slots[i].key, digit)]++] = slots[i];
    std::swap(slots, spare);
  }
  return slots;
}

// Below this many slots a run of equal keys is put in order by comparisons.
constexpr std::size_t kRadixFrom = 64;
// Past this many bytes of a shared prefix, comparisons again: each further
// level costs a pass, and the names long enough to reach it are few.
constexpr std::size_t kMaxKeyDepth = 4;

FieldSlot* sortByName(FieldSlot* slots, FieldSlot* spare, std::size_t count, const char* bytes, std::size_t depth);

// A run of slots whose keys agree, in name order: in the order the values came
// already unless some name goes on past the key. A long run is sorted again by
// the names' next eight bytes; a short one, or one past kMaxKeyDepth, by
// comparisons (which read the names from their ninth byte on).
void sortEqualKeys(FieldSlot* run, FieldSlot* spare, std::size_t count, const char* bytes, std::size_t depth) {
  std::size_t keyEnd = 8 * (depth + 1);
  bool longer = std::any_of(run, run + count, [keyEnd](const FieldSlot& slot) { return slot.nameSize > keyEnd; });
  if (longer && count >= kRadixFrom && depth + 1 < kMaxKeyDepth) {
    for (FieldSlot* slot = run; slot != run + count; ++slot)
      slot->key = nameKey(bytes + slot->offset, slot->nameSize, keyEnd);
    FieldSlot* sorted = sortByName(run, spare, count, bytes, depth + 1);
    if (sorted != run) std::copy(sorted, sorted + count, run);
    return;
  }
  if (!std::is_sorted(run, run + count, SlotOrder{bytes})) std::sort(run, run + count, SlotOrder{bytes});
}

// Puts slots whose names agree in their first 8 × `depth` bytes (padded) in
// name order, their keys holding the next eight. Returns the one of `slots`
// and `spare` that holds the result.
FieldSlot* sortByName(FieldSlot* slots, FieldSlot* spare, std::size_t count, const char* bytes, std::size_t depth,
                      KeyByteCounts& counts) {
  FieldSlot* sorted = sortByKey(slots, spare, count, counts);
  FieldSlot* other = sorted == slots ? spare : slots;
  for (std::size_t start = 0, end = 0; start < count; start = end) {
    for (end = start + 1; end < count && sorted[end].key == sorted[start].key;) ++end;
    if (end - start > 1) sortEqualKeys(sorted + start, other + start, end - start, bytes, depth);
  }
  return sorted;
}

FieldSlot* sortByName(FieldSlot* slots, FieldSlot* spare, std::size_t count, const char* bytes, std::size_t depth) {
  KeyByteCounts counts{};
  for (const FieldSlot* slot = slots; slot != slots + count; ++slot)
    for (int digit = 0; digit < 8; ++digit) ++counts[digit][keyByte(slot->key, digit)];
  return sortByName(slots, spare, count, bytes, depth, counts);
}

// Pieces between "&"s that hold at least one byte: the most fields a text gives.
std::size_t nonEmptyPieces(std::string_view text) {
  std::size_t count = !text.empty() && text[0] != '&';
  for (std::size_t i = 1; i < text.size(); ++i) count += int{text[i] != '&'} & int{text[i - 1] == '&'};
  return count;
}

}  // namespace

// Fills a form's block piece by piece: decoded names and values one after the
// other, and a slot for each field; sorts the slots at the end.
class FormWriter {
 public:
  // The block holds the slots, as many spare ones for the sort, and the bytes.
  FormWriter(Form& form, std::size_t maxFields, std::size_t maxBytes) : form_(form) {
    form.blockBytes_ = 2 * maxFields * sizeof(FieldSlot) + maxBytes;
    form.block_ = takeBlock(form.blockBytes_);
    form.slots_ = static_cast<FieldSlot*>(form.block_);
    spare_ = form.slots_ + maxFields;
    bytes_ = reinterpret_cast<char*>(spare_ + maxFields);
    form.bytes_ = bytes_;
  }

  bool add(std::string_view piece) {
    char* name = bytes_ + used_;
    std::optional<http_text::FormPiece> decoded = http_text::formDecodePiece(piece, name);
    if (!decoded) return false;
    std::uint64_t key = nameKey(name, decoded->nameSize);
    for (int digit = 0; digit < 8; ++digit) ++keyBytes_[digit][keyByte(key, digit)];
    form_.slots_[form_.count_] = {key, static_cast<std::uint32_t>(used_),
                                  static_cast<std::uint32_t>(decoded->nameSize),
                                  static_cast<std::uint32_t>(decoded->valueSize),
                                  static_cast<std::uint32_t>(form_.count_)};
    ++form_.count_;
    used_ += decoded->nameSize + decoded->valueSize;
    form_.bytesUsed_ = used_;
    return true;
  }

  void sortByName() { form_.slots_ = relay::sortByName(form_.slots_, spare_, form_.count_, bytes_, 0, keyBytes_); }

 private:
  Form& form_;
  FieldSlot* spare_ = nullptr;
  char* bytes_ = nullptr;
  KeyByteCounts keyBytes_{};
  std::size_t used_ = 0;
};

Form::Form(Form&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      blockBytes_(std::exchange(other.blockBytes_, 0)),
      slots_(std::exchange(other.slots_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      bytes_(std::exchange(other.bytes_, nullptr)),
      bytesUsed_(std::exchange(other.bytesUsed_, 0)) {}

Form& Form::operator=(Form&& other) noexcept {
  if (this != &other) {
    giveBack(block_, blockBytes_);
    block_ = std::exchange(other.block_, nullptr);
    blockBytes_ = std::exchange(other.blockBytes_, 0);
    slots_ = std::exchange(other.slots_, nullptr);
    count_ = std::exchange(other.count_, 0);
    bytes_ = std::exchange(other.bytes_, nullptr);
    bytesUsed_ = std::exchange(other.bytesUsed_, 0);
  }
  return *this;
}

Form::~Form() { giveBack(block_, blockBytes_); }

Field Form::operator[](std::size_t index) const {
  const FieldSlot& slot = slots_[index];
  const char* name = bytes_ + slot.offset;
  return {{name, slot.nameSize}, {name + slot.nameSize, slot.valueSize}};
}

ParsedForm parseUrlEncoded(std::string_view text) {
  ParsedForm parsed;
  if (text.size() > kMaxText) {
    parsed.malformed = true;
    return parsed;
  }
  std::size_t pieces = nonEmptyPieces(text);
  if (pieces == 0) return parsed;
  FormWriter writer(parsed.fields, pieces, text.size());
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (!piece.empty() && !writer.add(piece)) parsed.malformed = true;
  }
  writer.sortByName();
  return parsed;
}

std::optional<std::string> firstValue(const Form& form, std::string_view name) {
  std::size_t low = 0, high = form.size();
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    if (form[middle].name < name)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == form.size() || form[low].name != name) return std::nullopt;
  return std::string(form[low].value);
}

std::string encodeSorted(const Form& form) {
  // Sized by one pass over the names and values as they lie in the block, which
  // reads memory in order, where the fields in name order jump about it; the
  // bytes of the fields a little ahead are asked for early for the same reason.
  constexpr std::size_t kAhead = 16;
  std::size_t size = 0;
  if (form.size() > 0) size = http_text::formEncodedSize({form.bytes_, form.bytesUsed_}) + 2 * form.size() - 1;
  std::string out(size, '\0');
  char* next = out.data();
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (i + kAhead < form.size()) __builtin_prefetch(form.bytes_ + form.slots_[i + kAhead].offset);
    Field field = form[i];
    if (i > 0) *next++ = '&';
    next = http_text::writeFormEncoded(next, field.name);
    *next++ = '=';
    next = http_text::writeFormEncoded(next, field.value);
  }
  return out;
}

}  // namespace relay
