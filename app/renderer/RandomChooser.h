// RandomChooser: picks elements of a small list at random among the least-used
// ones, never the one picked last while there is any other. Every element is
// picked once before any is picked twice, in a new random order each round.
// Used for the flames' frame rates, the crack dummies and crackle sounds, and
// the smoke emitters' dummies.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Utils/Utils.h"

template <typename T>
class RandomChooser {
 public:
  // Appends an element with use count 0; the next pick may take any element.
  void Add(const T& element) {
    m_Elements.push_back(element);
    m_UseCounts.push_back(0);
    m_nCurrent = -1;
  }

  // Picks, counts the pick and returns the element. With no elements (or a
  // current index out of range) it returns a default element of the type.
  T& Next() {
    PickIndex();
    if (m_nCurrent >= 0 && static_cast<size_t>(m_nCurrent) < m_UseCounts.size()) ++m_UseCounts[m_nCurrent];
    if (m_nCurrent < 0 || static_cast<size_t>(m_nCurrent) >= m_Elements.size()) {
      s_Default = T();
      return s_Default;
    }
    return m_Elements[m_nCurrent];
  }

  // The same pick as Next, without counting it. With no elements the current
  // index stays as it is.
  int32_t PickIndex() {
    if (m_Elements.empty()) return m_nCurrent;
    const std::vector<int32_t> candidates = RecordPick();
    const int n = Rand15();
    if (candidates.empty())
      m_nCurrent = static_cast<int32_t>(static_cast<size_t>(n) % m_Elements.size());
    else
      m_nCurrent = candidates[static_cast<size_t>(n) % candidates.size()];
    return m_nCurrent;
  }

  // The candidates of the next pick: the least-used indices other than the
  // one picked last; the last one alone when there is no other.
  std::vector<int32_t> RecordPick() {
    m_History.push_back(m_nCurrent);
    std::vector<int32_t> candidates = LeastUsedCandidates(m_UseCounts);
    if (candidates.empty() && m_nCurrent >= 0) candidates.push_back(m_nCurrent);
    m_History.pop_back();
    return candidates;
  }

  // The indices, in increasing order, whose count is the lowest among those
  // not in the history.
  std::vector<int32_t> LeastUsedCandidates(const std::vector<int32_t>& counts) const {
    std::vector<int32_t> out;
    int32_t minimum = INT32_MAX;
    for (size_t i = 0; i < counts.size(); ++i) {
      const auto index = static_cast<int32_t>(i);
      bool excluded = false;
      for (int32_t h : m_History) excluded = excluded || h == index;
      if (excluded) continue;
      if (counts[i] < minimum) {
        out.clear();
        minimum = counts[i];
        out.push_back(index);
      } else if (counts[i] == minimum) {
        out.push_back(index);
      }
    }
    return out;
  }

  size_t Size() const { return m_Elements.size(); }
  int32_t CurrentIndex() const { return m_nCurrent; }
  const std::vector<int32_t>& UseCounts() const { return m_UseCounts; }

 private:
  std::vector<T> m_Elements;
  std::vector<int32_t> m_UseCounts;
  int32_t m_nCurrent = 0;
  std::vector<int32_t> m_History;
  static inline T s_Default{};
};
