// Audio decoding; see the headers under include/audio.
