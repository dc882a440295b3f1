#pragma once
// The action table of the authentication gateway and how a query picks a row.
#include <optional>
#include <string>
#include <string_view>

namespace relay {

// The account service path for an action as the browser spelt it: the text is
// lower-cased by Unicode simple case mapping first, so "LOGIN" and "Status" find
// their rows. Nothing for an action without a row.
std::optional<std::string_view> actionPath(std::string_view action);

// The first value of the query parameter "action" (name matched exactly,
// malformed pieces skipped), or an empty text.
std::string actionFromQuery(std::string_view rawQuery);

// Lower-cases UTF-8 text for the table lookup. ASCII letters fold, and so do the
// two non-ASCII code points whose simple lower-case mapping is ASCII (U+0130 to
// "i", U+212A KELVIN SIGN to "k"); everything else is kept, since no other
// letter can lower-case into a key of the table.
std::string lowerForLookup(std::string_view text);

}  // namespace relay
