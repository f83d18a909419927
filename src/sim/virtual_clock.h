// Placeholder: the simulator's virtual clock (filled in by the simulator work).
#pragma once
