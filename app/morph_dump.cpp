#include "app/morph_dump.h"

#include <vector>

#include "app/pose_dump.h"
#include "runtime/morph_weights.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/number_text.h"

int WriteMorphCsv(int model, const std::string& path) {
  std::vector<SHAPE_WEIGHT> shapes;
  if (GetShapeWeights(model, shapes) != 0) {
    plat::LogAdd("モーフファイル %s を書き出すモデルがありません\n", path.c_str());
    return -1;
  }
  std::string csv = "name,kind,weight\n";
  for (const SHAPE_WEIGHT& s : shapes) {
    csv += CsvField(plat::Cp932ToUtf8(s.name));
    csv += ',';
    csv += ShapeKindName(s.kind);
    csv += ',';
    csv += plat::FixedText(CsvNumber(s.weight), kCsvDecimals);
    csv += '\n';
  }
  if (plat::WriteWholeFile(path, csv.data(), csv.size()) != 0) {
    plat::LogAdd("モーフファイル %s を保存できませんでした\n", path.c_str());
    return -1;
  }
  return 0;
}
