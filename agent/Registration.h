// The plug-in's type registration, run once while the library loads.
//
// A static initialiser in Registration.cpp registers every type name with the
// framework: the register map first (HalSb820::Constants, the look-up of its
// attribute handles by name, then kivInitHalSb820), then the types of module
// Sb820Agent in a fixed order, and finally calls kivInitSb820Agent, which
// describes each of them. Registering a name twice is harmless, so the
// describe functions may be run again (tests do).
#pragma once
#include "kiv/Types.h"

// Describes the types of module Sb820Agent to the framework (namespace
// "Sb820"): their attributes and factories.
KIV_EXPORT void kivInitSb820Agent();
