#pragma once

#include "platform/SceneGraphChoice.h"

// The graphics facts of this desktop, read from the environment, the application's own X
// connection (three extension queries, answered in one round trip) and the render nodes under
// /dev/dri. A GPU driver is taken to be present when the X server offers direct rendering (DRI3 or
// DRI2) and a render node can be opened, or when it offers NVIDIA's own GLX. Without an X
// connection, a render node alone counts. Call after the QGuiApplication is made.
GraphicsFacts readX11GraphicsFacts();
