// The inspector's report: text for people, JSON for programs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "format/setup_reader.h"

void PrintInspection(FILE *out, const std::string &path, const setupkit::Inspection &in);
nlohmann::json InspectionJson(const std::string &path, const setupkit::Inspection &in);
