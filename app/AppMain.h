#pragma once

// The whole start-up of the tool; main() only calls this.
int VuzorevoRozidMain(int argc, char** argv);
