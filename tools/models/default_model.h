#pragma once

#include <optional>
#include <string>
#include <vector>

// The default model: the public Surrey Face Model as the build converts it with `import-eos`,
// installed with the command and carried by the Python wheel, and the one rule by which a running
// facefit program finds it. The command and the companion library (through which the bindings
// ask) both follow it, so every front end opens the same file.
namespace facefit::tools {

// "surrey-face-model.bin", as tools/CMakeLists.txt names it.
extern const char* const kDefaultModelFileName;

// The facefit program that is looking. The command lives in bin/ of an installed tree and in
// tools/ of a build tree, the companion library in the library directory and at the top of the
// build tree, so each finds share/facefit/ by its own relative path.
enum class FacefitProgram { command, companion_library };

// The files tried, in order, for a program whose file (symbolic links resolved) is
// `program_path`: the model beside the program (the Python wheel keeps it beside its libraries),
// then <prefix>/share/facefit/ of the tree the program is installed in, then the build tree's
// share/facefit/. Paths are lexically normal; none is checked here.
std::vector<std::string> default_model_candidates(const std::string& program_path,
                                                  FacefitProgram program);

// The running program's own file, symbolic links resolved: /proc/self/exe for the command, the
// shared object holding this code for the companion library. Empty when it cannot be told.
std::optional<std::string> running_program_path(FacefitProgram program);

struct DefaultModelSearch {
  std::vector<std::string> searched;  // every candidate, in order
  std::optional<std::string> found;   // the first that is a regular file
};

// The default model of the running program, by the rule above.
DefaultModelSearch find_default_model(FacefitProgram program);

}  // namespace facefit::tools
