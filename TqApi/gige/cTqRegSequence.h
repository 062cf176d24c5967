// A list of register steps that a control session carries out in one
// exchange (RunRegisterSequence): the feature layer collects the registers it
// needs and has them read at once instead of one request each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TqApi/runtime/pTqBase.h"

class cTqRegSequence : public pTqBase {
 public:
  struct uStep {
    enum : int { KindRead = 0, KindWrite = 1 };
    int kind = KindRead;
    uint32_t address = 0;
    // Read: where the value (host order) goes; not owned.
    uint32_t* value = nullptr;
    // Write: the value to write (host order).
    uint32_t data = 0;
  };

  // status StatusNoResources when the list cannot be allocated.
  cTqRegSequence();
  ~cTqRegSequence() override;

  // StatusOk, or StatusNoResources when the list cannot grow; StatusArgument
  // for a read without a destination.
  StatusCode AddRead(uint32_t address, uint32_t* value);
  StatusCode AddWrite(uint32_t address, uint32_t value);

  // Cursor over the steps in the order they were added: StatusOk with the
  // step, or StatusNoMore past the end.
  StatusCode First(uStep& step);
  StatusCode Next(uStep& step);

  uint32_t Count() const;
  uint32_t CountReads() const;
  void Clear();

 private:
  std::vector<uStep>* steps = nullptr;
  size_t cursor = 0;
};
