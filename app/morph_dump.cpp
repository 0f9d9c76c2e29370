/*
 * Gives WriteModelsCsv the header and a per-model line writer. WriteModelsCsv supplies the model
 * field and writes the file, and it takes the two messages to use when there is no model or when
 * saving fails.
 */
#include "app/morph_dump.h"

#include <vector>

#include "app/pose_dump.h"
#include "runtime/morph_weights.h"
#include "platform/codepage.h"
#include "platform/number_text.h"

namespace {

// Each line is the model field, then the name converted from CP932 to UTF-8 and quoted as a CSV
// field, the kind, and the weight fixed to kCsvDecimals. A model whose weights cannot be read
// gives -1.
int AppendMorphLines(int model, const std::string& model_field, std::string& csv) {
  std::vector<SHAPE_WEIGHT> shapes;
  if (GetShapeWeights(model, shapes) != 0) return -1;
  for (const SHAPE_WEIGHT& s : shapes) {
    csv += model_field;
    csv += CsvField(plat::Cp932ToUtf8(s.name));
    csv += ',';
    csv += ShapeKindName(s.kind);
    csv += ',';
    csv += plat::FixedText(CsvNumber(s.weight), kCsvDecimals);
    csv += '\n';
  }
  return 0;
}

}  // namespace

int WriteMorphCsv(std::span<const int> models, const std::string& path) {
  return WriteModelsCsv(models, path, "name,kind,weight", AppendMorphLines,
                        "モーフファイル %s を書き出すモデルがありません\n",
                        "モーフファイル %s を保存できませんでした\n");
}
