// Names for the Windows tests' own calls of the system.
#pragma once

#include <string>

namespace testing_support {

std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

}  // namespace testing_support
