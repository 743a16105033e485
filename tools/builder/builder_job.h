// What one run of the builder is asked to do: the files to read and write,
// and the settings, from the definition file and the options together.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "folder_pack.h"
#include "format/setup_builder.h"

struct RecordFile {
    std::string path;
    std::string name;    // in the local header and the listing
};

struct BuilderJob {
    std::string launcher;
    std::string engine;
    std::string setupData;
    std::optional<std::string> splash;
    std::string output;
    std::vector<RecordFile> records;
    setupkit::BuildSettings settings;    // everything but the file contents
    FolderPack pack;                     // a folder for the reference engine, instead of setupData
    bool quiet = false;
    bool json = false;
};

// "N=VALUE": dwSizes entry N (3 to 12) of the engine.
void SetEngineSize(BuilderJob &job, const std::string &assignment);

// 16 hex digits: the eight extra header bytes.
void SetHeaderExtra(BuilderJob &job, const std::string &hex);

// "PATH" or "PATH=NAME".
RecordFile ParseRecordFile(const std::string &text);

// Reads a definition file into the job; paths in it are taken relative to
// its folder.
void LoadDefinitionFile(const std::string &path, BuilderJob &job);

// The job's settings as a definition file (TOML) that gives the same job;
// its paths as the job holds them.
std::string DefinitionText(const BuilderJob &job);
