// The module's registration data: the factory-template table (the filter
// and its property page) and the filter's description with its pins and
// media types.
#pragma once
#include "platform/com/factory.h"
#include "platform/dshow/setup_data.h"

// The filter's merit as registered.
constexpr DWORD kFilterMerit = 0x200000;

extern const AMOVIESETUP_FILTER filterSetup;
extern const CFactoryTemplate factoryTemplates[];
extern const int factoryTemplateCount;
