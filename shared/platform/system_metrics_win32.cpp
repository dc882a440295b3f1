// System metrics on Windows: GetSystemMetrics of user32, looked up at each call.
#include "system_metrics.hpp"
#include "win32_support.hpp"

namespace platform {

std::int64_t systemMetric(int index) {
  using GetSystemMetricsFn = int WINAPI(int);
  auto* metric = win32::systemFunction<GetSystemMetricsFn>(L"user32.dll", "GetSystemMetrics");
  return metric == nullptr ? 0 : metric(index);
}

}  // namespace platform
