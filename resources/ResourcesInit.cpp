#include "resources/ResourcesInit.h"

#include <QtGlobal>

// Not in an anonymous namespace: Q_INIT_RESOURCE declares the resource functions where it stands.
struct ZrResourceRegistration
{
    ZrResourceRegistration() { Q_INIT_RESOURCE(Resources); }
    ~ZrResourceRegistration() { Q_CLEANUP_RESOURCE(Resources); }
};

static ZrResourceRegistration s_resources;

bool ZrResourcesRegistered()
{
    return true;
}
