#pragma once

// Declarations follow with the implementation of this class family.
