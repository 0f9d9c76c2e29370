#include "app/morph_dump.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "model/runtime/morph_weights.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

int WriteMorphCsv(int model, const std::string& path) {
  std::vector<SHAPE_WEIGHT> shapes;
  if (GetShapeWeights(model, shapes) != 0) {
    plat::LogAdd("モーフファイル %s を書き出すモデルがありません\n", path.c_str());
    return -1;
  }
  std::string csv = "name,kind,weight\n";
  char number[48];
  for (const SHAPE_WEIGHT& s : shapes) {
    // Values that would print as "-0.000000" print as 0.
    const double w = std::fabs(s.weight) < 0.0000005f ? 0.0 : static_cast<double>(s.weight);
    std::snprintf(number, sizeof number, ",%.6f\n", w);
    csv += CsvField(plat::Cp932ToUtf8(s.name));
    csv += ',';
    csv += ShapeKindName(s.kind);
    csv += number;
  }
  if (plat::WriteWholeFile(path, csv.data(), csv.size()) != 0) {
    plat::LogAdd("モーフファイル %s を保存できませんでした\n", path.c_str());
    return -1;
  }
  return 0;
}
