// The builder's look at a --follow-up command before it is packed.
#pragma once

#include <string>

// A warning when the command would not run as meant: its program is not
// named by a full path (a drive and a colon, a leading backslash, or
// {folder}), and the launcher never searches for a program; or the path
// holds a space and is not in double quotes (Windows would try each part
// before the space as a program first: "C:\My Tools\app.exe" runs C:\My.exe
// when that exists). Empty when there is nothing to say. The engine itself
// quotes a word holding {folder}, so "{folder}\app.exe" draws no warning.
std::string FollowUpWarning(const std::string &command);
