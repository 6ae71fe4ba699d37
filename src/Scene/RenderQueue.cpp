// The process-wide render-group table.
#include "RenderQueue.h"

std::map<unsigned, int>& GetRenderGroupTable() {
  static std::map<unsigned, int> table;
  return table;
}

int LookupRenderGroup(unsigned bufferId) {
  std::map<unsigned, int>& table = GetRenderGroupTable();
  auto it = table.find(bufferId);
  if (it != table.end()) return it->second;
  // A new identifier takes the table's size before insertion: with three entries already there, it
  // gets number 3.
  const int number = static_cast<int>(table.size());
  table.emplace(bufferId, number);
  return number;
}
