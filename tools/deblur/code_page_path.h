// File names between the tool's narrow strings and std::filesystem.
//
// On Windows the tool keeps names as the command line gave them, narrow in
// the ANSI code page, which is also how cv::imread and cv::imwrite open
// them. std::filesystem reads a narrow string by another rule (byte by
// byte, so "€" in code page 1252 becomes U+0080) and gives UTF-8 back, so a
// name passed through it would name another file. These convert through the
// ANSI code page instead; elsewhere names are bytes and pass unchanged.
#pragma once

#include <filesystem>
#include <string>

namespace sorvel::tool {

std::filesystem::path pathFromName(const std::string& name);

// The inverse of pathFromName for the paths made from its results.
std::string nameFromPath(const std::filesystem::path& path);

}  // namespace sorvel::tool
