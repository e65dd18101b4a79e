#include "runtime/sizetexts.h"

#include <cmath>

#include "runtime/conversions.h"
#include "runtime/translations.h"

namespace {

// One decimal, written with the decimal separator of the program's language ("34,0 Mo").
std::string one_decimal(double x) {
  std::string text = double_to_fixed(x, 1);
  const QString point = program_locale().decimalPoint();
  const std::size_t at = text.rfind('.');
  if (at != std::string::npos && point != QLatin1String(".")) text.replace(at, 1, point.toStdString());
  return text;
}

}  // namespace

std::string format_size(std::uint64_t n) {
  const double x = static_cast<double>(n);
  if (n >= (1ull << 30)) return one_decimal(x / (1ull << 30)) + " " + get_message("CV_GUI_GIGABYTES");
  if (n >= (1ull << 20)) return one_decimal(x / (1ull << 20)) + " " + get_message("CV_GUI_MEGABYTES");
  if (n < 1024) return double_to_fixed(x, 0) + " " + get_message("CV_GUI_BYTES");
  return double_to_fixed(x / 1024, 0) + " " + get_message("CV_GUI_KILOBYTES");
}

std::string format_time_estimate(double s) {
  // Not a number counts as no time; an endless estimate is capped to a number we can print.
  if (std::isnan(s) || s < 60) return get_message("CV_GUI_ESTIMATE_SECS");
  if (s < 3600) return get_message("CV_GUI_ESTIMATE_MINS", std::to_string(static_cast<std::uint64_t>(s / 60)));
  const double hours = std::floor(s / 3600);
  const std::uint64_t h = hours >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(hours);
  return get_message("CV_GUI_ESTIMATE_HOURS", std::to_string(h));
}
