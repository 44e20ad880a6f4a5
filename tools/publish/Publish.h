#pragma once

// `kalmoor-publish --version V --key KEY [--from OLD]... NEW SITE`: packs the
// folder NEW into a signed update archive with its signed manifest and chunk
// lists, laid out for both sites in SITE, and with --from tells what players
// of older folders will fetch. Nothing is written when a name, the version or
// the key is refused. Returns the exit code: 0 published, 1 refused or
// failed, 2 wrong use.
int Publish(int argc, char** argv);
