#include "app/morph_dump.h"

#include <vector>

#include "app/pose_dump.h"
#include "runtime/morph_weights.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/number_text.h"

namespace {

// The morph lines of one model; -1 when it has no morphs to give.
int AppendMorphLines(std::span<const int> models, size_t index, std::string& csv) {
  std::vector<SHAPE_WEIGHT> shapes;
  if (GetShapeWeights(models[index], shapes) != 0) return -1;
  const std::string model_field = CsvModelField(models, index);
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
  std::string csv = CsvHeader(models, "name,kind,weight");
  bool any = false;
  for (size_t i = 0; i < models.size(); ++i) {
    if (AppendMorphLines(models, i, csv) == 0) any = true;
  }
  if (!any) {
    plat::LogAdd("モーフファイル %s を書き出すモデルがありません\n", path.c_str());
    return -1;
  }
  if (plat::WriteWholeFile(path, csv.data(), csv.size()) != 0) {
    plat::LogAdd("モーフファイル %s を保存できませんでした\n", path.c_str());
    return -1;
  }
  return 0;
}
