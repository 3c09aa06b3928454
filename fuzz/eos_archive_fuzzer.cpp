// Arbitrary bytes as an eos model archive, through the whole import: the bytes are the shape
// archive of a model converted with the landmark mapping and outline files of the small grid
// model (eos_grid_model.h), and the same bytes are also read as a blendshapes archive.
//
// A file the importer cannot use must be refused with std::runtime_error naming it: a crash, a
// sanitizer report, a leak, any other exception (an allocation beyond what the bytes hold among
// them) or an imported model that breaks the fitter's contract is a finding.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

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

bool names_the_file(const std::runtime_error& error, const std::string& path) {
  return std::string(error.what()).rfind(path + ":", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  GridFiles& grid = files();
  grid.shape.assign(data, size);
  const facefit::tools::EosModelFiles model_files{grid.shape.path(), std::nullopt,
                                                  grid.mapping.path(), grid.contours.path()};
  try {
    const facefit::tools::EosImport imported = facefit::tools::import_eos_model(model_files);
    require(!facefit::model_contract_violation(imported.model),
            "an imported model meets the fitter's contract");
  } catch (const std::runtime_error& error) {
    require(names_the_file(error, grid.shape.path()),
            "a refused archive is named in the message (the landmark files are sound)");
  }
  try {
    facefit::tools::eos::read_blendshapes(grid.shape.path());
  } catch (const std::runtime_error& error) {
    require(names_the_file(error, grid.shape.path()), "a refused blendshapes archive is named");
  }
  return 0;
}
