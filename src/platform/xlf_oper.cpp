// Placeholder until the worksheet value handle lands.
