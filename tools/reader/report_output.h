// The inspector's report: text for people, JSON for programs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "format/package_check.h"
#include "format/setup_reader.h"

// Everything but the verdict, which the caller gives once for the whole set.
void PrintInspection(FILE *out, const std::string &path, const setupkit::Inspection &in);
nlohmann::json InspectionJson(const std::string &path, const setupkit::Inspection &in);

// The reference engine's setup data and every file it installs.
void PrintPackage(FILE *out, const setupkit::PackageReport &p);
nlohmann::json PackageJson(const setupkit::PackageReport &p);
