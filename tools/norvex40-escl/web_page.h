// The web page served at /: plain HTML, CSS and a little JavaScript, built into the binary.
#pragma once

#include <string_view>

namespace n40::escl {

std::string_view WebPage();

}  // namespace n40::escl
