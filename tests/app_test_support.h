#pragma once

// Support for the end-to-end tests of the `velmora` command: a fixture with
// a scratch folder of its own, a runner that executes the built command
// through the shell and collects its exit status and both outputs, and
// small library files written on the fly.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_helpers.h"

namespace velmora_test {

struct SCommandResult {
  int m_status = -1;
  std::string m_out;
  std::string m_err;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The example library, with one value changed (by the value item's name).
inline nlohmann::json ExampleLibrary() {
  return nlohmann::json::parse(ReadText(VELMORA_EXAMPLE_LIBRARY));
}

inline void SetValue(nlohmann::json& library, const std::string& name, double number) {
  for (auto& item : library["items"]) {
    if (item["name"] == name) item["value"]["number"] = number;
  }
}

inline int CountOccurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Writes a library of velmora_generate_library to path: that many
// compounds and values, the seed, and the shape (empty: the generator's).
inline ::testing::AssertionResult GenerateLibrary(const std::string& path, int compounds,
                                                  int values, int seed,
                                                  const std::string& shape = "") {
  std::string command = std::string("'") + VELMORA_GENERATOR_PATH + "' '" + path + "' " +
                        std::to_string(compounds) + " " + std::to_string(values) + " " +
                        std::to_string(seed);
  if (!shape.empty()) command += " " + shape;
  if (std::system(command.c_str()) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command;
}

class CAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = boost::filesystem::temp_directory_path() /
            boost::filesystem::unique_path("velmora-app-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(m_dir);
  }
  void TearDown() override {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_dir, ignored);
  }

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  std::string CacheRoot() const { return Path("cache"); }
  std::string CacheFolder() const { return Path("cache/Velmora/binary"); }
  std::string CacheArgs() const { return " --cache-root '" + CacheRoot() + "'"; }

  // Writes the library document to NAME in the scratch folder.
  std::string WriteLibrary(const std::string& name, const nlohmann::json& library) const {
    const std::string path = Path(name);
    WriteText(path, library.dump(2));
    return path;
  }

  // Runs `velmora ARGS` through the shell, after the variable assignments
  // of environment ("NAME=VALUE ...") when there are any.
  SCommandResult Velmora(const std::string& args, const std::string& environment = "") const {
    const std::string out = Path("stdout.txt"), err = Path("stderr.txt");
    const std::string command = environment + " '" + VELMORA_CLI_PATH + "' " + args + " >'" + out +
                                "' 2>'" + err + "' </dev/null";
    const int raw = std::system(command.c_str());
    SCommandResult result;
    result.m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.m_out = ReadText(out);
    result.m_err = ReadText(err);
    return result;
  }

  // Runs `velmora ARGS --json` and parses its document (a failed test when
  // it does not parse).
  nlohmann::json VelmoraJson(const std::string& args, int expectedStatus = 0) const {
    const SCommandResult result = Velmora(args + " --json");
    EXPECT_EQ(result.m_status, expectedStatus) << result.m_err;
    try {
      return nlohmann::json::parse(result.m_out);
    } catch (const nlohmann::json::exception& e) {
      ADD_FAILURE() << "not JSON: " << e.what() << "\n" << result.m_out;
      return nlohmann::json();
    }
  }

  // The names in the cache folder but its explanation records and its lock
  // and counters files.
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> names;
    for (const auto& file : testfiles::Files(CacheFolder())) {
      names.push_back(file.filename().string());
    }
    return names;
  }

  boost::filesystem::path m_dir;
};

// The names of the items of a binarize document whose origin is `origin`.
inline std::set<std::string> ItemsFrom(const nlohmann::json& document, const std::string& origin) {
  std::set<std::string> names;
  for (const auto& item : document["items"]) {
    if (item["origin"] == origin) names.insert(item["name"].get<std::string>());
  }
  return names;
}

}  // namespace velmora_test
