#pragma once

// Colours of the window's lamps and bars; the view turns them into real colours.
enum class Lampara { Blanca, Verde, Lima, Amarilla, Roja, Negra };
