// Arbitrary bytes as an eos model archive, through the whole import: the bytes are the shape
// archive of a model converted with the landmark mapping and outline files of the small grid
// model (eos_grid_model.h), and the same bytes are also read as a blendshapes archive.
//
// A file the importer cannot use must be refused with std::runtime_error naming the file at
// fault: a crash, a sanitizer report, a leak, any other exception (an allocation beyond what the
// bytes hold among them) or an imported model that breaks the fitter's contract is a finding.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "eos_import/eos_archive.h"
#include "eos_import/eos_grid_model.h"
#include "eos_import/eos_model_import.h"
#include "fuzz_support.h"
#include "model/model_contract.h"

namespace {

using facefit::fuzz::MemoryFile;
using facefit::fuzz::require;

struct GridFiles {
  MemoryFile shape;
  MemoryFile mapping;
  MemoryFile contours;

  GridFiles() {
    const std::string mapping_text = facefit::tools::eos::grid_mapping();
    const std::string contours_text = facefit::tools::eos::grid_contours();
    mapping.assign(reinterpret_cast<const std::uint8_t*>(mapping_text.data()), mapping_text.size());
    contours.assign(reinterpret_cast<const std::uint8_t*>(contours_text.data()),
                    contours_text.size());
  }
};

GridFiles& files() {
  static GridFiles grid;
  return grid;
}

// A refusal starts with the file it blames. With sound landmark files a damaged shape can still
// be refused by the landmark geometry (the outline vertices no longer passing below the eye
// corners), which names the file that chose those vertices; so any of the inputs may be named.
// Prints the message of a refusal that names none, for the crash report.
bool names_an_input(const std::runtime_error& error, const std::vector<std::string>& paths) {
  const std::string message = error.what();
  for (const std::string& path : paths) {
    if (message.rfind(path + ":", 0) == 0) {
      return true;
    }
  }
  std::fprintf(stderr, "refused with: %s\n", error.what());
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  GridFiles& grid = files();
  grid.shape.assign(data, size);
  // A grid is no face: its expressions come from blendshapes, when there are any.
  const facefit::tools::EosModelFiles model_files{grid.shape.path(), std::nullopt,
                                                  grid.mapping.path(), grid.contours.path(),
                                                  facefit::tools::ExpressionSource::blendshapes};
  try {
    const facefit::tools::EosImport imported = facefit::tools::import_eos_model(model_files);
    require(!facefit::model_contract_violation(imported.model),
            "an imported model meets the fitter's contract");
  } catch (const std::runtime_error& error) {
    require(names_an_input(error, {grid.shape.path(), grid.mapping.path(), grid.contours.path()}),
            "a refused archive is named in the message, or the landmark file whose vertices fail");
  }
  try {
    facefit::tools::eos::read_blendshapes(grid.shape.path());
  } catch (const std::runtime_error& error) {
    require(names_an_input(error, {grid.shape.path()}), "a refused blendshapes archive is named");
  }
  return 0;
}
