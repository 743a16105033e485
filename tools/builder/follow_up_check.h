// The builder's look at a --follow-up command before it is packed.
#pragma once

#include <string>

// A warning when the command's program path holds a space and is not in
// double quotes (Windows would try each part before the space as a program
// first: "C:\My Tools\app.exe" runs C:\My.exe when that exists); empty
// when there is nothing to say. The engine itself quotes a word holding
// {folder}, so "{folder}\app.exe" draws no warning.
std::string FollowUpWarning(const std::string &command);
