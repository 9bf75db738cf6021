// Hardware::Sb820::Sb820TempSensor: a temperature sensor on one of the chip's
// inputs (numbered from 0).
#pragma once
#include "hardware/ByteId.h"
#include "hardware/RemoteDiodeConfig.h"

namespace Hardware::Sb820 {

using Sb820TempInput = ByteId<struct Sb820TempInputTag>;

class Sb820TempSensor : public Hardware::TempSensor::RemoteDiodeConfig {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<Sb820TempSensor, RemoteDiodeConfig::NotifieeConst> {};
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  Sb820TempSensor(Kiv::Name name, Sb820TempInput input)
      : RemoteDiodeConfig(std::move(name)), tempInput_(input) {}

  KIV_VALUE(Sb820TempInput, tempInput)
};

}  // namespace Hardware::Sb820
