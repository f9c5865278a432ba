// A class marked like Csorveldll, for the Windows cross-compile check: it
// must compile, and SORVEL_API must expand to the expected attribute.
#include <sorvel/export.h>

class SORVEL_API ExportProbe {
public:
    int value() const;
};

int ExportProbe::value() const
{
    return 1;
}
