// Platform services; each lives in its own file of this folder.
