#pragma once
// URL-encoded forms: reading them by the local server's rules and writing them
// with sorted names. Pure functions of bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace relay {

// The most body a form may have; one byte more is an error.
inline constexpr std::size_t kMaxFormBytes = 10 * 1024 * 1024;

// One field of a form, decoded: views into the form that holds it.
struct Field {
  std::string_view name;
  std::string_view value;
};

// Where a field lies in its form's bytes (see form.cpp).
struct FieldSlot;

// A form's fields in name order (names ascending as unsigned bytes, which is the
// order the encoder needs), the values of one name in the order they came.
// Names, values and order share one block sized by the text, so a form costs
// one allocation however many fields it holds. A large block comes from the
// system's pages and goes back to the system when the form is destroyed: the C
// runtime's heap would keep the peak of a large form for good.
class Form {
 public:
  Form() = default;
  Form(Form&& other) noexcept;
  Form& operator=(Form&& other) noexcept;
  ~Form();

  std::size_t size() const { return count_; }
  Field operator[](std::size_t index) const;

 private:
  friend class FormWriter;
  friend std::string encodeSorted(const Form& form);
  void* block_ = nullptr;
  std::size_t blockBytes_ = 0;
  FieldSlot* slots_ = nullptr;
  std::size_t count_ = 0;
  const char* bytes_ = nullptr;
  std::size_t bytesUsed_ = 0;  // the names and values of the fields, one after another
};

// A parse that keeps the well-formed pieces and remembers whether any piece was
// malformed (contained ";" or a "%" without two hexadecimal digits). A text of
// 4 GiB or more is malformed as a whole, with no fields (no form comes near it:
// a body stops at 10 MiB, a query at the header's limit).
struct ParsedForm {
  Form fields;
  bool malformed = false;
};
ParsedForm parseUrlEncoded(std::string_view text);

// The first value of `name`, or nothing.
std::optional<std::string> firstValue(const Form& form, std::string_view name);

// Names in byte order, each value a "name=value" pair of its own, joined by "&".
// Letters, digits and "-_.~" stay, a space becomes "+", every other byte "%XX".
std::string encodeSorted(const Form& form);

}  // namespace relay
