#include "request_conditions.hpp"

namespace files {

bool answeredByConditions(const Request&, server::Reply&, const platform::FileStatus&) { return false; }

bool answeredByDirectoryCondition(const Request&, server::Reply&, const platform::FileStatus&) { return false; }

BodyPlan planBody(const Request&, std::uint64_t size) { return BodyPlan{200, 0, size}; }

}  // namespace files
