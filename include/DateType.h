// Address texts shared by the key loader and the support library.
#pragma once

#include "public/string/ust_string_base.h"

namespace Quor_R12 {

using CAddressType = CUstCharArray<256>;  // "239.8.8.8:12581": IPv4, ':' and UDP port
using CMACType = CUstCharArray<256>;      // "01:00:5e:08:08:08": six hex pairs
using CIPType = CUstCharArray<256>;       // "192.168.1.10": dotted IPv4

}  // namespace Quor_R12
