// Baidu result mining, the site-information probe and the article extraction.
