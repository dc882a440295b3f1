// Windows offers no open or read that fails rather than wait for the drive: every
// file goes to the threads that may wait.
#include "reading_at_hand.hpp"

namespace platform {

QuickRoot openQuickRoot(const std::string&) { return {}; }

QuickOpen openAtHand(const QuickRoot&, const std::string&) { return {}; }

std::optional<std::int64_t> readAtHand(OpenedFile&, std::uint64_t, char*, std::size_t) { return std::nullopt; }

bool isAtHand(const OpenedFile&, std::uint64_t, std::uint64_t) { return false; }

}  // namespace platform
