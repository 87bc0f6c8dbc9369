AVING$';
$‹b